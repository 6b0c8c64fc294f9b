// Entry point of zelkora-merchant.exe (GUI subsystem).
//
// The Windows window host does not exist yet, so the program only builds its configuration
// record, which proves that the configuration, the asset table and the access table link
// and load on Windows, and ends. The executable's resources (icon, version block, manifest)
// are linked in from the generated resource object.
#include <windows.h>

#include "config/build_context.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  auto context = zk::config::build_context();
  if (!context) {
    // A GUI program has no console; the debugger output is where the failure can be seen.
    const std::string text = "zelkora-merchant: " + context.error().message + "\n";
    ::OutputDebugStringA(text.c_str());
    return 1;
  }
  return 0;
}
