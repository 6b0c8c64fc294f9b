// Test program: stands in for a browser or another program that the Windows shell starts. It
// appends its arguments (after the program path) as one JSON line to the file named by the
// environment variable ZK_OPEN_RECORD.
#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "win32.hpp"

int wmain() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(L"ZK_OPEN_RECORD", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  auto args = nlohmann::json::array();
  for (int i = 1; i < count; ++i) args.push_back(zk::host::win32::to_utf8_lossy(argv[i]));
  ::LocalFree(argv);
  std::ofstream(std::filesystem::path(std::wstring(path, n)), std::ios::app)
      << nlohmann::json{{"args", args}}.dump() << '\n';
  return 0;
}
