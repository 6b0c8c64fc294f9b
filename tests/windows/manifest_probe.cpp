// A program linked with zelkora-merchant.exe's resource object, so the loader applies the
// same manifest when it starts. It reports which comctl32 LoadLibrary gives it and exits 0
// only when that is Common Controls 6 from the side-by-side store, 1 otherwise, 2 when it
// cannot tell.
#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts(1);
  for (wchar_t c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Side-by-side folders are named
// <architecture>_<name>_<public key token>_<version>_<language>_<hash>.
bool is_common_controls_6(const std::wstring& folder) {
  const auto fields = split(folder, L'_');
  return fields.size() == 6 && fields[1] == L"microsoft.windows.common-controls" &&
         fields[2] == L"6595b64144ccf1df" && fields[3].starts_with(L"6.");
}

}  // namespace

int main() {
  HMODULE comctl = ::LoadLibraryW(L"comctl32.dll");
  if (comctl == nullptr) {
    std::fprintf(stderr, "manifest probe: comctl32 did not load (%lu)\n", ::GetLastError());
    return 2;
  }
  wchar_t buffer[MAX_PATH] = {};
  if (::GetModuleFileNameW(comctl, buffer, MAX_PATH) == 0) return 2;
  std::printf("manifest probe: comctl32 from %ls\n", buffer);

  std::wstring path(buffer);
  for (wchar_t& c : path) c = static_cast<wchar_t>(std::towlower(c));
  const std::wstring store = L"\\winsxs\\";
  const auto at = path.find(store);
  if (at == std::wstring::npos) return 1;
  const auto folder_start = at + store.size();
  const auto folder_end = path.find(L'\\', folder_start);
  if (folder_end == std::wstring::npos) return 1;
  return is_common_controls_6(path.substr(folder_start, folder_end - folder_start)) ? 0 : 1;
}
