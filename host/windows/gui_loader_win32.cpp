// The window host on Windows (a WebView2 window) is not part of this build yet: a process
// that goes on to open windows stops here with this error, after the services have started.
#include "host/backend.hpp"

namespace zk::host {

Result<std::unique_ptr<GuiBackend>> load_gui_backend() {
  return fail("the WebView2 window host is not part of this build yet");
}

}  // namespace zk::host
