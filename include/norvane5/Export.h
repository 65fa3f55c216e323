// NW_EXPORT marks what the shared library exports: the public classes and
// functions of include/norvane5/. Everything else stays inside the library.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define NW_EXPORT __attribute__((visibility("default")))
#else
#define NW_EXPORT
#endif
