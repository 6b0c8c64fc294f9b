// Custom scheme registration on Windows: the key tree "Software\Classes\<scheme>" of the
// current user, whose open command starts the running executable with the link as its one
// argument.
#include <windows.h>

#include <string>

#include "host/native_parts.hpp"
#include "win32.hpp"

namespace zk::host {

namespace {

constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;  // 0x2001F

// The path has no root of its own: registering uses it under the current user, and unregistering
// under both the machine and the user. Scheme "demo" gives Software\Classes\demo.
std::wstring classes_path(std::wstring_view scheme) {
  return L"Software\\Classes\\" + std::wstring(scheme);
}

// Both parts are quoted so that an executable path with spaces stays one argument, and so does the
// link that Windows puts in place of %1. For C:\My App\app.exe the text is "C:\My App\app.exe"
// "%1". is_registered compares the stored command with this same text, so a change here makes
// existing registrations read as absent.
std::wstring command_text(const std::wstring& executable) {
  return L"\"" + executable + L"\" \"%1\"";
}

// The status is passed in because the registry functions return their error instead of leaving it
// for GetLastError.
std::string registry_error(const char* what, const std::wstring& path, LSTATUS status) {
  return std::string(what) + " " + win32::to_utf8_lossy(path) + ": " +
         win32::error_text(static_cast<DWORD>(status));
}

// An existing key is opened rather than refused, so a scheme can be registered again over itself.
// Missing parent keys are created on the way, which is why shell\open\command needs a single call.
Result<win32::UniqueKey> create_key(const std::wstring& path) {
  win32::UniqueKey key;
  const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                           kReadWrite, nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS) return fail(registry_error("creating HKCU\\", path, status));
  return key;
}

// A null name writes the key's default value. The size is in bytes: an empty text takes 2, a text
// of 5 units takes 12.
Result<void> set_text(const win32::UniqueKey& key, const std::wstring& path, const wchar_t* name,
                      const std::wstring& value) {
  // REG_SZ data is UTF-16 with its terminating NUL counted.
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  const LSTATUS status = ::RegSetValueExW(key.get(), name, 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(value.c_str()), bytes);
  if (status != ERROR_SUCCESS) return fail(registry_error("writing to HKCU\\", path, status));
  return {};
}

Result<std::wstring> scheme_text(std::string_view scheme) {
  auto wide = win32::to_wide(scheme);
  if (!wide) return fail("invalid scheme name");
  return *wide;
}

// Deletes the tree at `path` under `root` when the key can be opened there for reading.
Result<void> delete_tree_if_present(HKEY root, const char* root_name, const std::wstring& path) {
  {
    // The inner block closes this handle before the tree is deleted. A failed open ends here as
    // success, so unregistering a scheme that is not there is no error.
    win32::UniqueKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return {};
  }
  const LSTATUS status = ::RegDeleteTreeW(root, path.c_str());
  if (status != ERROR_SUCCESS) {
    return fail(registry_error((std::string("deleting ") + root_name).c_str(), path, status));
  }
  return {};
}

// The open command's key as the current user's class lookup sees it. Windows merges the
// user's and the machine's classes into HKEY_CLASSES_ROOT; Wine does not merge the user's
// part, so there the same lookup is made in the order Windows gives it: the user's, then the
// machine's.
LSTATUS open_command_key(const std::wstring& scheme_command_path, win32::UniqueKey& key) {
  if (!win32::running_under_wine()) {
    return ::RegOpenKeyExW(HKEY_CLASSES_ROOT, scheme_command_path.c_str(), 0, KEY_READ, key.out());
  }
  const std::wstring path = L"Software\\Classes\\" + scheme_command_path;
  // The status of a failed user lookup is dropped; the caller then sees the result of the machine
  // lookup.
  const LSTATUS user = ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.out());
  if (user == ERROR_SUCCESS) return user;
  return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out());
}

// Registering writes for the current user only, while the check also sees the machine's classes
// and unregistering clears both places.
class Win32SchemeRegistrar final : public SchemeRegistrar {
 public:
  explicit Win32SchemeRegistrar(SchemeRegistrarOptions options) : options_(std::move(options)) {}

  // The names and the executable's path are settled before the first key is created, so a failure
  // in them leaves the registry untouched. A later failure keeps what was written so far. The
  // command comes last, so a first registration that stops halfway still reads as not registered.
  Result<void> register_scheme(std::string_view scheme) override {
    auto name = scheme_text(scheme);
    if (!name) return std::unexpected(name.error());
    auto identifier = win32::to_wide(options_.app_identifier);
    if (!identifier) return fail("invalid application identifier");
    const std::wstring base_path = classes_path(*name);
    auto executable = win32::executable_path();
    if (!executable) return std::unexpected(executable.error());

    // Declared in this order, the keys close in the reverse one: command, icon, base.
    auto base = create_key(base_path);
    if (!base) return std::unexpected(base.error());
    if (auto set = set_text(*base, base_path, nullptr, L"URL:" + *identifier + L" protocol");
        !set) {
      return set;
    }
    // Windows takes the key for a link scheme because this value exists; its text stays empty.
    if (auto set = set_text(*base, base_path, L"URL Protocol", L""); !set) return set;
    const std::wstring icon_path = base_path + L"\\DefaultIcon";
    auto icon = create_key(icon_path);
    if (!icon) return std::unexpected(icon.error());
    // The suffix ",0" selects the first icon in the executable.
    if (auto set = set_text(*icon, icon_path, nullptr, *executable + L",0"); !set) return set;
    const std::wstring command_path = base_path + L"\\shell\\open\\command";
    auto command = create_key(command_path);
    if (!command) return std::unexpected(command.error());
    return set_text(*command, command_path, nullptr, command_text(*executable));
  }

  Result<void> unregister_scheme(std::string_view scheme) override {
    auto name = scheme_text(scheme);
    if (!name) return std::unexpected(name.error());
    const std::wstring path = classes_path(*name);
    // The machine's tree goes first, and an error there returns before the user's tree is touched.
    if (auto deleted = delete_tree_if_present(HKEY_LOCAL_MACHINE, "HKLM\\", path); !deleted) {
      return deleted;
    }
    return delete_tree_if_present(HKEY_CURRENT_USER, "HKCU\\", path);
  }

  // A missing key or another command gives false; a command that exists but cannot be read as text
  // gives an error, and so does a command key without a default value.
  Result<bool> is_registered(std::string_view scheme) override {
    auto name = scheme_text(scheme);
    if (!name) return std::unexpected(name.error());
    win32::UniqueKey key;
    if (open_command_key(*name + L"\\shell\\open\\command", key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD bytes = 0;
    // This first query has no buffer and fetches only the type and the size.
    LSTATUS status = ::RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &bytes);
    if (status != ERROR_SUCCESS) {
      return fail("reading the open command of " + std::string(scheme) + ": " +
                  win32::error_text(static_cast<DWORD>(status)));
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      return fail("the open command of " + std::string(scheme) + " is not text");
    }
    // The extra unit leaves room for data of odd length: 7 bytes give 7 / 2 + 1 = 4 units, a
    // buffer of 8 bytes.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD read = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = ::RegQueryValueExW(key.get(), nullptr, nullptr, &type,
                                reinterpret_cast<BYTE*>(value.data()), &read);
    if (status != ERROR_SUCCESS) {
      return fail("reading the open command of " + std::string(scheme) + ": " +
                  win32::error_text(static_cast<DWORD>(status)));
    }
    if (read % sizeof(wchar_t) != 0) {
      return fail("the open command of " + std::string(scheme) + " is not valid UTF-16");
    }
    // The byte count includes any terminator stored with the text, which must go before the
    // comparison below.
    value.resize(read / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    // The converted text is not kept; the conversion serves only as a check of the encoding.
    if (!win32::to_utf8(value)) {
      return fail("the open command of " + std::string(scheme) + " is not valid UTF-16");
    }
    auto executable = win32::executable_path();
    if (!executable) return std::unexpected(executable.error());
    // The match is exact, letter case and quotes included, so a command that starts a copy of the
    // program in another folder gives false.
    return value == command_text(*executable);
  }

 private:
  SchemeRegistrarOptions options_;
};

}  // namespace

std::unique_ptr<SchemeRegistrar> native::make_scheme_registrar(SchemeRegistrarOptions options) {
  return std::make_unique<Win32SchemeRegistrar>(std::move(options));
}

}  // namespace zk::host
