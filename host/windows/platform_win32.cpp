// Windows facts of the host: Known Folders, the private web-engine runtime variable and
// file-name patterns.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "base/glob.hpp"
#include "platform.hpp"
#include "win32.hpp"

namespace zk::host::platform {

// The application's own pages are served by the window host itself (web resource requests
// of the engine) at https://zelkora.localhost/: an https origin on a name that only ever
// means this machine, which the engine never sends to the network because the host answers
// every request for it. The bridge's calls go to the custom scheme "ipc" ("ipc://localhost/"
// + the command), registered with the engine as secure and reachable from any origin; its
// requests carry the caller's Origin header, which the bridge classifies with the local host
// name above. The engine's message channel is `window.chrome.webview`, which the bridge
// script finds by itself; the channel name only serves engines that name their channels.
const std::string_view kLocalScheme = "https";
const std::string_view kBridgeScheme = "ipc";
const std::string_view kBridgeUrl = "ipc://localhost/";
const std::string_view kMessageChannel = "zkipc";
const std::string_view kLocalHost = "zelkora.localhost";

const access::LocalOriginRules& local_origin_rules() {
  static const access::LocalOriginRules rules = access::LocalOriginRules::windows_rules();
  return rules;
}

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

}  // namespace

Result<ProfileDirs> profile_dirs(const std::string& identifier) {
  auto local = win32::known_folder(FOLDERID_LocalAppData, "local application data");
  if (!local) return std::unexpected(local.error());
  // The web engine keeps its profile and its caches under one user data folder.
  const std::string folder = *local + "\\" + identifier;
  return ProfileDirs{folder, folder};
}

Result<std::string> known_directory(const std::string& name, const std::string& identifier) {
  auto under = [&](REFKNOWNFOLDERID id, const char* what, bool own) -> Result<std::string> {
    auto dir = win32::known_folder(id, what);
    if (!dir) return dir;
    return own ? *dir + "\\" + identifier : *dir;
  };
  if (name == "Home") return under(FOLDERID_Profile, "user profile", false);
  if (name == "Temp") return temp_folder();
  if (name == "AppData" || name == "AppConfig") {
    return under(FOLDERID_RoamingAppData, "application data", true);
  }
  if (name == "AppLocalData" || name == "AppCache") {
    return under(FOLDERID_LocalAppData, "local application data", true);
  }
  if (name == "Data" || name == "Config") {
    return under(FOLDERID_RoamingAppData, "application data", false);
  }
  if (name == "LocalData" || name == "Cache") {
    return under(FOLDERID_LocalAppData, "local application data", false);
  }
  return fail("unknown directory \"" + name + "\"");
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

}  // namespace zk::host::platform
