/*
 * Finds a runtime folder, checks that its version is new enough, loads the engine library from it
 * and hands back the library's create-environment function. A folder from the environment variable
 * settles the matter alone; otherwise the machine's registry entry is tried before the user's.
 * Both ways meet in load_from, but the version comes from the library's version resource in the
 * first and from the folder's name in the second. Failures come back as an empty optional without
 * a reason.
 */
#include "engine_runtime.hpp"

#include <windows.h>

#include <charconv>
#include <vector>

#include "win32.hpp"

namespace zk::host::webview2 {

namespace {

constexpr wchar_t kFolderVariable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
// The stable channel's client state; its EBWebView value is the installed runtime's folder.
constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kFolderValue[] = L"EBWebView";
constexpr wchar_t kEngineLibrary[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

std::optional<std::wstring> environment_folder() {
  // The first call counts the terminating null and the second does not, so n >= size means the
  // value grew in between. A variable set to nothing gives size 1 and then n 0, and counts as
  // unset.
  const DWORD size = ::GetEnvironmentVariableW(kFolderVariable, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(kFolderVariable, value.data(), size);
  if (n == 0 || n >= size) return std::nullopt;
  value.resize(n);
  return value;
}

std::optional<std::wstring> registry_folder(HKEY root) {
  win32::UniqueKey key;
  if (::RegOpenKeyExW(root, kClientStateKey, 0, KEY_READ | KEY_WOW64_32KEY, key.out()) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD bytes = 0;
  if (::RegQueryValueExW(key.get(), kFolderValue, nullptr, &type, nullptr, &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ || bytes < sizeof(wchar_t)) {
    return std::nullopt;
  }
  // A registry string may be stored without its null, so one zeroed element is kept past the data:
  // 10 bytes give 6 elements and the last stays zero. A value that has outgrown the buffer by now
  // makes the second query fail.
  std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key.get(), kFolderValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  // Trailing separators are dropped so that load_engine_runtime finds the version as the last
  // component, not an empty text.
  std::wstring folder(data.data());
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (folder.empty()) return std::nullopt;
  return folder;
}

// The file version of a library, as "a.b.c.d".
std::optional<std::string> file_version(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<std::byte> data(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
      info == nullptr || length < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  // Each DWORD packs two 16-bit parts, high one first: 0x00780000 and 0x08A2005B give
  // "120.0.2210.91".
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

// Loads the engine library of a runtime folder whose version is new enough.
std::optional<EngineRuntime> load_from(const std::wstring& folder, const std::string& version,
                                       abi::RuntimeType type) {
  // Checked before loading, so the library of a runtime that is too old never enters the process.
  auto build = runtime_build(version);
  if (!build || *build < abi::kMinimumBuildForCustomSchemes) return std::nullopt;
  const std::wstring library = folder + kEngineLibrary;
  // Its own folder first for what it imports. Never freed: the environment's objects live
  // in it until the process ends.
  HMODULE module = ::LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return std::nullopt;
  auto create = reinterpret_cast<abi::CreateEnvironmentFunction>(
      reinterpret_cast<void*>(::GetProcAddress(module, abi::kCreateEnvironmentExport)));
  if (create == nullptr) return std::nullopt;
  return EngineRuntime{create, type, version};
}

}  // namespace

std::optional<int> runtime_build(std::string_view version) {
  int parts[4] = {};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= version.size() || version[at] != '.') return std::nullopt;
      ++at;
    }
    const char* begin = version.data() + at;
    const char* end = version.data() + version.size();
    // from_chars would take a minus sign, so a digit is required first; a number too large for int
    // fails below. "120.0.2210" fails at the fourth part, where no dot is left.
    if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
    auto [stop, error] = std::from_chars(begin, end, parts[i]);
    if (error != std::errc()) return std::nullopt;
    at += static_cast<std::size_t>(stop - begin);
  }
  if (at != version.size()) return std::nullopt;
  return parts[2];
}

std::optional<EngineRuntime> load_engine_runtime() {
  // An explicit folder is the only one tried when it is set.
  if (auto folder = environment_folder()) {
    auto version = file_version(*folder + kEngineLibrary);
    if (!version) return std::nullopt;
    return load_from(*folder, *version, abi::RuntimeType::kExplicitFolder);
  }
  // An entry that is missing, too old or fails to load does not end the search; the next root
  // still gets its turn.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    auto folder = registry_folder(root);
    if (!folder) continue;
    // The folder's last component is the runtime's version.
    const std::wstring last = folder->substr(folder->find_last_of(L"\\/") + 1);
    if (auto loaded =
            load_from(*folder, win32::to_utf8_lossy(last), abi::RuntimeType::kInstalled)) {
      return loaded;
    }
  }
  return std::nullopt;
}

}  // namespace zk::host::webview2
