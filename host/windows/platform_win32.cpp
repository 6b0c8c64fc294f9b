// The Windows platform record: the local origin served by the window host, Known Folders,
// the private web-engine runtime variable, file-name patterns and the backend's services.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "base/glob.hpp"
#include "host/native_parts.hpp"
#include "win32.hpp"

namespace zk::host {

namespace {

Result<std::string> temp_folder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) {
    return fail("the temporary folder is unknown: " + win32::error_text(::GetLastError()));
  }
  std::wstring path(buffer, n);
  if (path.size() > 3 && path.back() == L'\\') path.pop_back();
  auto text = win32::to_utf8(path);
  if (!text) return fail("the temporary folder's path is not valid Unicode");
  return *text;
}

Result<std::string> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kHome:
      return win32::known_folder(FOLDERID_Profile, "user profile");
    case KnownFolder::kTemp:
      return temp_folder();
    case KnownFolder::kData:
    case KnownFolder::kConfig:
      return win32::known_folder(FOLDERID_RoamingAppData, "application data");
    case KnownFolder::kLocalData:
    case KnownFolder::kCache:
      return win32::known_folder(FOLDERID_LocalAppData, "local application data");
  }
  return fail("unknown folder");
}

bool path_pattern_matches(std::string_view pattern, std::string_view path) {
  // Windows file names: "\" and "/" both separate components, and ASCII letters match
  // regardless of case.
  auto fold = [](std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
      if (c == '\\') c = '/';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
  };
  return glob::match_posix_path(fold(pattern), fold(path));
}

Result<void> use_private_engine_runtime(const std::string& folder) {
  constexpr wchar_t kVariable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
  auto exe = win32::executable_path();
  if (!exe) return std::unexpected(exe.error());
  std::wstring value = *exe;
  value.erase(value.find_last_of(L'\\') == std::wstring::npos ? 0 : value.find_last_of(L'\\'));
  auto relative = win32::to_wide(folder);
  if (!relative) {
    return fail("the web engine runtime folder \"" + folder +
                "\" is unusable: " + relative.error().message);
  }
  value += L"\\" + *relative;
  if (!::SetEnvironmentVariableW(kVariable, value.c_str())) {
    return fail("failed to set the environment variable WEBVIEW2_BROWSER_EXECUTABLE_FOLDER to \"" +
                win32::to_utf8_lossy(value) + "\": " + win32::error_text(::GetLastError()));
  }
  return {};
}

}  // namespace

// The application's own pages are served by the window host itself (web resource requests
// of the engine) at https://zelkora.localhost/: an https origin on a name that only ever
// means this machine, which the engine never sends to the network because the host answers
// every request for it. The bridge's calls go to the custom scheme "ipc" ("ipc://localhost/"
// + the command), registered with the engine as secure and reachable from any origin; its
// requests carry the caller's Origin header, which the bridge classifies with the local host
// name above. The engine's message channel is `window.chrome.webview`, which the bridge
// script finds by itself; the channel name only serves engines that name their channels.
Platform native::platform_facts() {
  Platform platform;
  platform.origin = {.local_scheme = "https",
                     .local_host = "zelkora.localhost",
                     .local_scheme_is_web = true,
                     .bridge_scheme = "ipc",
                     .bridge_url = "ipc://localhost/",
                     .message_channel = "zkipc"};
  platform.path_separator = '\\';
  platform.known_folder = known_folder;
  platform.path_pattern_matches = path_pattern_matches;
  platform.use_private_engine_runtime = use_private_engine_runtime;
  return platform;
}

}  // namespace zk::host
