// Loads the GTK/WebKit module from the executable's folder.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "host/backend.hpp"

namespace zk::host {

namespace {
std::string executable_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}
}  // namespace

Result<std::unique_ptr<GuiBackend>> load_gui_backend() {
  const std::string dir = executable_dir();
  // Installed beside the executable in the build tree, in ../lib/zelkora-merchant when packaged.
  std::string last_error;
  for (const std::string& candidate : {dir + "/zelkora-merchant-gui.so",
                                       dir + "/../lib/zelkora-merchant/zelkora-merchant-gui.so"}) {
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      last_error = dlerror();
      continue;
    }
    using Create = GuiBackend* (*)();
    auto create = reinterpret_cast<Create>(dlsym(module, "zk_gui_backend_create"));
    if (!create) return fail("the GUI module " + candidate + " has no entry point");
    return std::unique_ptr<GuiBackend>(create());
  }
  return fail("cannot load the GUI module: " + last_error);
}

}  // namespace zk::host
