// NW_EXPORT marks what the shared library exports: the public classes and
// functions of include/norvane5/. Everything else stays inside the library.
#pragma once

// The attribute form, so that it combines with other attributes
// (class [[nodiscard]] NW_EXPORT Name).
#if defined(__GNUC__) || defined(__clang__)
#define NW_EXPORT [[gnu::visibility("default")]]
#else
#define NW_EXPORT
#endif
