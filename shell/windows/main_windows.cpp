// Entry point of zelkora-merchant.exe (GUI subsystem): the UTF-16 command line becomes UTF-8
// arguments for the same run function as on Linux.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "lib/run.hpp"
#include "webview2/window_frame.hpp"
#include "win32.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before any window of the process (the event loop's, the hand-off's, the dashboard's): a
  // window made earlier keeps the awareness it was made with and scales wrongly.
  zk::host::webview2::become_per_monitor_dpi_aware();
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (argv != nullptr) {
    // An argument that is not valid UTF-16 keeps its place, with U+FFFD for each unpaired
    // surrogate.
    for (int i = 0; i < count; ++i) args.push_back(zk::host::win32::to_utf8_lossy(argv[i]));
    ::LocalFree(argv);
  }
  return zk::shell::run(std::move(args));
}
