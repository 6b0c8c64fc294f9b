// Loads the GTK/WebKit module from the executable's folder.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>

#include "gui_module.hpp"
#include "host/native_parts.hpp"

namespace zk::host {

namespace {

// Gives an empty string when the link cannot be read. readlink adds no terminator, so the path is
// built from the returned length.
std::string executable_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

struct LoadedModule {
  void* handle = nullptr;
  std::string path;
  std::string error;
};

const LoadedModule& module() {
  static LoadedModule loaded;
  static std::once_flag once;
  // Runs once even with several threads calling; a failed load is kept too, so later calls report
  // the same error without trying again.
  std::call_once(once, [] {
    const std::string dir = executable_dir();
    // Installed beside the executable in the build tree, in ../lib/zelkora-merchant when
    // packaged.
    for (const std::string& candidate :
         {dir + "/zelkora-merchant-gui.so",
          dir + "/../lib/zelkora-merchant/zelkora-merchant-gui.so"}) {
      // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps
      // the module's symbols out of global lookup, so they are reached through the handle.
      loaded.handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (loaded.handle) {
        loaded.path = candidate;
        return;
      }
      // Copied at once, as the next dl call may overwrite the text. When both candidates fail, the
      // second one's error remains.
      loaded.error = dlerror();
    }
  });
  return loaded;
}

}  // namespace

Result<void*> gui_module::symbol(const char* name) {
  const LoadedModule& loaded = module();
  if (!loaded.handle) return fail("cannot load the GUI module: " + loaded.error);
  void* address = dlsym(loaded.handle, name);
  if (!address) return fail("the GUI module " + loaded.path + " has no entry point " + name);
  return address;
}

Result<std::unique_ptr<GuiBackend>> native::load_gui_backend() {
  auto entry = gui_module::symbol("zk_gui_backend_create");
  if (!entry) return std::unexpected(entry.error());
  using Create = GuiBackend* (*)();
  // The returned pointer is owned by the caller from here on.
  return std::unique_ptr<GuiBackend>(reinterpret_cast<Create>(*entry)());
}

}  // namespace zk::host
