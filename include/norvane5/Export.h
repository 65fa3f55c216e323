// NW_EXPORT marks what the shared library exports: the public classes and
// functions of include/norvane5/. Everything else stays inside the library.
#pragma once

// The standard attribute form, so that it may follow another attribute
// ([[nodiscard]] NW_EXPORT): g++ takes no __attribute__ there.
#if defined(__GNUC__) || defined(__clang__)
#define NW_EXPORT [[gnu::visibility("default")]]
#else
#define NW_EXPORT
#endif
