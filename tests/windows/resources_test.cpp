// What Windows itself reports about zelkora-merchant.exe's resources: the version block
// through the version API, the icon group through the icon loader, and the manifest through
// an activation context made from the executable's manifest resource.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "windows_test_config.hpp"

namespace {

// kShellExePath is the build machine's path; Wine maps the root folder to drive Z:.
std::wstring shell_exe_path() {
  std::wstring path = kShellExePath;
  if (!path.empty() && path.front() == L'/') path.insert(0, L"Z:");
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

std::wstring lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

std::wstring widen(const char* utf8) {
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out.data(), length);
  out.pop_back();  // the terminating zero
  return out;
}

std::string narrow(const std::wstring& text) {
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
  out.pop_back();
  return out;
}

struct ModuleDeleter {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleDeleter>;

struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

struct GdiObjectDeleter {
  void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;

// An activated activation context, deactivated and released on destruction.
class ActivatedContext {
 public:
  explicit ActivatedContext(const std::wstring& module_path, WORD manifest_id) {
    ACTCTXW request{};
    request.cbSize = sizeof(request);
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = module_path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(manifest_id);
    context_ = ::CreateActCtxW(&request);
    if (context_ == INVALID_HANDLE_VALUE) return;
    if (!::ActivateActCtx(context_, &cookie_)) {
      ::ReleaseActCtx(context_);
      context_ = INVALID_HANDLE_VALUE;
    }
  }
  ~ActivatedContext() {
    if (context_ == INVALID_HANDLE_VALUE) return;
    ::DeactivateActCtx(0, cookie_);
    ::ReleaseActCtx(context_);
  }
  ActivatedContext(const ActivatedContext&) = delete;
  ActivatedContext& operator=(const ActivatedContext&) = delete;
  bool active() const { return context_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return context_; }

 private:
  HANDLE context_ = INVALID_HANDLE_VALUE;
  ULONG_PTR cookie_ = 0;
};

std::vector<std::uint8_t> version_info_of(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<std::uint8_t> block(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
  return block;
}

// The path of the comctl32 that LoadLibrary picks in the current activation context. The
// module stays loaded for the rest of this short-lived test process on purpose: unloading
// comctl32 while its window classes are registered is not supported.
std::wstring load_comctl32() {
  HMODULE module = ::LoadLibraryW(L"comctl32.dll");
  if (module == nullptr) return {};
  std::wstring path(MAX_PATH, L'\0');
  path.resize(::GetModuleFileNameW(module, path.data(), MAX_PATH));
  return path;
}

// Encoded identity and side-by-side folder of every assembly the context resolved.
struct ResolvedAssembly {
  std::wstring identity;   // "Name,processorArchitecture=...,version=..."
  std::wstring directory;  // folder name under %windir%\winsxs
};

std::vector<std::uint8_t> query_context(HANDLE context, DWORD* index, ULONG info_class) {
  SIZE_T needed = 0;
  ::QueryActCtxW(0, context, index, info_class, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::vector<std::uint8_t> buffer(needed);
  if (!::QueryActCtxW(0, context, index, info_class, buffer.data(), buffer.size(), &needed)) {
    return {};
  }
  return buffer;
}

std::vector<ResolvedAssembly> resolved_assemblies(HANDLE context) {
  std::vector<ResolvedAssembly> assemblies;
  const auto detail = query_context(context, nullptr, ActivationContextDetailedInformation);
  if (detail.size() < sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION)) return assemblies;
  const DWORD count =
      reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(detail.data())
          ->ulAssemblyCount;
  // Index 0 is the application's own manifest; the dependencies follow from 1.
  for (DWORD index = 1; index <= count; ++index) {
    const auto buffer =
        query_context(context, &index, AssemblyDetailedInformationInActivationContext);
    if (buffer.size() < sizeof(ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION)) continue;
    const auto* info =
        reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
    assemblies.push_back(
        {info->lpAssemblyEncodedAssemblyIdentity ? info->lpAssemblyEncodedAssemblyIdentity : L"",
         info->lpAssemblyDirectoryName ? info->lpAssemblyDirectoryName : L""});
  }
  return assemblies;
}

TEST(WindowsVersionBlock, FixedPartHoldsTheFourPartVersion) {
  const auto block = version_info_of(shell_exe_path());
  ASSERT_FALSE(block.empty()) << "GetFileVersionInfoW failed: " << ::GetLastError();
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  // 1.0.2.0, written out: the version words the file must carry.
  const DWORD most = 0x00010000;
  const DWORD least = 0x00020000;
  static_assert(((kVersionMajor << 16) | kVersionMinor) == 0x00010000 &&
                (kVersionPatch << 16) == 0x00020000);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, most);
  EXPECT_EQ(fixed->dwFileVersionLS, least);
  EXPECT_EQ(fixed->dwProductVersionMS, most);
  EXPECT_EQ(fixed->dwProductVersionLS, least);
  EXPECT_EQ(fixed->dwFileFlagsMask, static_cast<DWORD>(VS_FFI_FILEFLAGSMASK));
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);
}

TEST(WindowsVersionBlock, TranslationIsNeutralUtf16) {
  const auto block = version_info_of(shell_exe_path());
  ASSERT_FALSE(block.empty()) << "GetFileVersionInfoW failed: " << ::GetLastError();
  WORD* pair = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&pair), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(pair[0], 0x0000);
  EXPECT_EQ(pair[1], 0x04B0);
}

struct StringCase {
  const wchar_t* key;
  const char* expected;  // UTF-8
};

class WindowsVersionStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(WindowsVersionStrings, AreWhatTheVersionApiReturns) {
  const auto block = version_info_of(shell_exe_path());
  ASSERT_FALSE(block.empty()) << "GetFileVersionInfoW failed: " << ::GetLastError();
  const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + GetParam().key;
  wchar_t* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(
      ::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
  const std::wstring expected = widen(GetParam().expected);
  ASSERT_EQ(length, expected.size() + 1);  // characters with the terminating zero
  EXPECT_EQ(std::wstring(value), expected);
}

INSTANTIATE_TEST_SUITE_P(All, WindowsVersionStrings,
                         ::testing::Values(StringCase{L"CompanyName", kCompanyName},
                                           StringCase{L"FileDescription", kProductName},
                                           StringCase{L"FileVersion", kVersionText},
                                           StringCase{L"ProductName", kProductName},
                                           StringCase{L"ProductVersion", kVersionText}),
                         [](const ::testing::TestParamInfo<StringCase>& case_info) {
                           return narrow(case_info.param.key);
                         });

// The RT_ICON id that the group lists for a square image of the given size (0 means 256).
WORD listed_image_id(const BYTE* group, int size) {
  WORD count = 0;
  std::memcpy(&count, group + 4, sizeof(count));
  for (WORD index = 0; index < count; ++index) {
    const BYTE* entry = group + 6 + 14 * index;
    const int width = entry[0] == 0 ? 256 : entry[0];
    const int height = entry[1] == 0 ? 256 : entry[1];
    if (width == size && height == size) {
      WORD id = 0;
      std::memcpy(&id, entry + 12, sizeof(id));
      return id;
    }
  }
  return 0;
}

class WindowsIconGroup : public ::testing::TestWithParam<int> {};

TEST_P(WindowsIconGroup, LoadsAtTheRequestedSize) {
  const std::wstring path = shell_exe_path();
  UniqueModule module(::LoadLibraryExW(path.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(module) << "LoadLibraryExW failed: " << ::GetLastError();
  const int size = GetParam();

  HRSRC group_info = ::FindResourceW(module.get(), MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  ASSERT_NE(group_info, nullptr);
  auto* group = static_cast<BYTE*>(::LockResource(::LoadResource(module.get(), group_info)));
  ASSERT_NE(group, nullptr);
  const WORD listed = listed_image_id(group, size);
  ASSERT_NE(listed, 0) << "the icon group lists no " << size << " px image";
  // The system's choice for this size is exactly the image made for it.
  EXPECT_EQ(::LookupIconIdFromDirectoryEx(group, TRUE, size, size, LR_DEFAULTCOLOR), listed);

  UniqueIcon icon(static_cast<HICON>(::LoadImageW(module.get(), MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                                  size, size, LR_DEFAULTCOLOR)));
  ASSERT_TRUE(icon) << "LoadImageW failed: " << ::GetLastError();
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(icon.get(), &info));
  UniqueBitmap colour(info.hbmColor);
  UniqueBitmap mask(info.hbmMask);
  ASSERT_TRUE(colour);
  BITMAP bitmap{};
  ASSERT_EQ(::GetObjectW(colour.get(), sizeof(bitmap), &bitmap), static_cast<int>(sizeof(bitmap)));
  EXPECT_EQ(bitmap.bmWidth, size);
  EXPECT_EQ(bitmap.bmHeight, size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowsIconGroup, ::testing::Values(16, 32, 256));

TEST(WindowsIconGroupDirectory, HoldsSixImagesInNinetyBytes) {
  const std::wstring path = shell_exe_path();
  UniqueModule module(::LoadLibraryExW(path.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(module) << "LoadLibraryExW failed: " << ::GetLastError();
  HRSRC group_info = ::FindResourceW(module.get(), MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  ASSERT_NE(group_info, nullptr);
  EXPECT_EQ(::SizeofResource(module.get(), group_info), 90u);
  auto* group = static_cast<BYTE*>(::LockResource(::LoadResource(module.get(), group_info)));
  ASSERT_NE(group, nullptr);
  WORD count = 0;
  std::memcpy(&count, group + 4, sizeof(count));
  EXPECT_EQ(count, 6);
}

// The control case: without the manifest the same call takes the system folder's comctl32
// (version 5), so the next test does observe the manifest's effect. A comctl32 that is
// already loaded would be found by name, hence the first assertion.
TEST(WindowsManifest, WithoutItCommonControlsComeFromTheSystemFolder) {
  ASSERT_EQ(::GetModuleHandleW(L"comctl32.dll"), nullptr) << "comctl32 is already loaded";
  const std::wstring path = load_comctl32();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(lower(path).find(L"\\winsxs\\"), std::wstring::npos)
      << "comctl32 was loaded from " << narrow(path);
}

// The activation context that the loader makes from the executable's manifest resource
// (id 1) resolves Common Controls 6 and sends comctl32 to its side-by-side folder. Wine's
// comctl32 reports 5.81 from DllGetVersion in both places, so the version is read from the
// resolved assembly identity, as the loader sees it.
TEST(WindowsManifest, SelectsCommonControlsVersion6FromTheSideBySideStore) {
  ASSERT_EQ(::GetModuleHandleW(L"comctl32.dll"), nullptr) << "comctl32 is already loaded";
  const ActivatedContext context(shell_exe_path(), 1);
  ASSERT_TRUE(context.active()) << "CreateActCtxW/ActivateActCtx failed: " << ::GetLastError();

  const auto assemblies = resolved_assemblies(context.handle());
  const auto common_controls =
      std::find_if(assemblies.begin(), assemblies.end(), [](const ResolvedAssembly& assembly) {
        return lower(assembly.identity).starts_with(L"microsoft.windows.common-controls,");
      });
  ASSERT_NE(common_controls, assemblies.end()) << "the manifest resolved no Common Controls";
  // The encoded identity quotes attribute values: ...,version="6.0.2600.2982"
  EXPECT_NE(lower(common_controls->identity).find(L"version=\"6."), std::wstring::npos)
      << narrow(common_controls->identity);
  ASSERT_FALSE(common_controls->directory.empty());

  const std::wstring path = lower(load_comctl32());
  const std::wstring folder = L"\\winsxs\\" + lower(common_controls->directory) + L"\\";
  EXPECT_NE(path.find(folder), std::wstring::npos)
      << "comctl32 was loaded from " << narrow(path) << ", not from " << narrow(folder);
}

}  // namespace
