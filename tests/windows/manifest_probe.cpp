// A program linked with zelkora-merchant.exe's resource object, so the loader applies the
// same manifest when it starts. It reports which comctl32 LoadLibrary gives it and exits 0
// only for version 6 from the side-by-side store, 1 otherwise, 2 when it cannot tell.
#include <windows.h>
// shlwapi.h needs the types of windows.h first.
#include <shlwapi.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

int main() {
  HMODULE comctl = ::LoadLibraryW(L"comctl32.dll");
  if (comctl == nullptr) {
    std::fprintf(stderr, "manifest probe: comctl32 did not load (%lu)\n", ::GetLastError());
    return 2;
  }
  wchar_t path[MAX_PATH] = {};
  if (::GetModuleFileNameW(comctl, path, MAX_PATH) == 0) return 2;
  auto get_version = reinterpret_cast<DLLGETVERSIONPROC>(
      reinterpret_cast<void*>(::GetProcAddress(comctl, "DllGetVersion")));
  DLLVERSIONINFO version{};
  version.cbSize = sizeof(version);
  if (get_version == nullptr || FAILED(get_version(&version))) return 2;

  std::wstring lowered(path);
  for (wchar_t& c : lowered) c = static_cast<wchar_t>(std::towlower(c));
  const bool side_by_side = lowered.find(L"\\winsxs\\") != std::wstring::npos;
  std::printf("manifest probe: comctl32 %lu.%lu from %ls\n", version.dwMajorVersion,
              version.dwMinorVersion, path);
  return side_by_side && version.dwMajorVersion == 6 ? 0 : 1;
}
