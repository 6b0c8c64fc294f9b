#pragma once
// Shared libraries opened when first needed rather than at process start (Linux). A process that
// never needs one (a later launch that only hands over) then never pays for loading and
// relocating it.

#include <dlfcn.h>

namespace zk::late_library {

// Opens the library by its file name (an soname); nullptr when it cannot be loaded.
inline void* open(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Looks up `name` in `library` as a pointer to `Function`; false when one is missing.
template <class Function>
bool find(void* library, const char* name, Function*& out) {
  out = reinterpret_cast<Function*>(dlsym(library, name));
  return out != nullptr;
}

}  // namespace zk::late_library
