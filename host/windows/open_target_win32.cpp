// OpenTarget on Windows, through the Windows shell: ShellExecuteExW for URLs, files and named
// programs, and the folder display (SHOpenFolderAndSelectItems) for folders and for
// revealing items.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "host/opener_service.hpp"
#include "win32.hpp"

namespace zk::host {

namespace {

void finish(OpenCompletion& done, Result<void> outcome) {
  if (done) done(std::move(outcome));
}

Result<void> shell_execute(const wchar_t* verb, const std::wstring& file,
                           const std::wstring* parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = parameters ? parameters->c_str() : nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    return fail("opening " + win32::to_utf8_lossy(file) + ": " +
                win32::error_text(::GetLastError()));
  }
  return {};
}

bool is_existing_directory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<std::wstring> full_path(const std::wstring& path) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return fail(win32::error_text(::GetLastError()));
  std::wstring absolute(needed, L'\0');
  const DWORD n = ::GetFullPathNameW(path.c_str(), needed, absolute.data(), nullptr);
  if (n == 0 || n >= needed) return fail(win32::error_text(::GetLastError()));
  absolute.resize(n);
  return absolute;
}

// Shows a folder in the file manager, selecting the folder itself.
Result<void> show_folder(const std::wstring& target) {
  auto absolute = full_path(target);
  if (!absolute) return std::unexpected(absolute.error());
  win32::ComScope com;
  win32::UniqueItemList folder(::ILCreateFromPathW(absolute->c_str()));
  if (!folder) return fail("the folder has no item list");
  // The folder is its own one item, as the display is asked to select it.
  PCUITEMID_CHILD items[] = {reinterpret_cast<PCUITEMID_CHILD>(folder.get())};
  const HRESULT result = ::SHOpenFolderAndSelectItems(folder.get(), 1, items, 0);
  if (FAILED(result)) return fail(win32::hresult_text(result));
  return {};
}

}  // namespace

void open_target(const std::string& target, const std::optional<std::string>& program,
                 OpenCompletion done) {
  auto wide_target = win32::to_wide(target);
  if (!wide_target) return finish(done, fail("cannot open " + target + ": it holds a NUL"));
  if (program) {
    auto wide_program = win32::to_wide(*program);
    if (!wide_program) return finish(done, fail("cannot start " + *program + ": it holds a NUL"));
    // Quoted, so that the target stays one argument whatever spaces or quotes it holds.
    const std::wstring parameters = win32::quote_argument(*wide_target);
    return finish(done, shell_execute(nullptr, *wide_program, &parameters));
  }
  if (!wide_target->empty() && is_existing_directory(*wide_target)) {
    if (show_folder(*wide_target)) return finish(done, {});
    // The folder display failed: let the shell explore the folder instead.
    return finish(done, shell_execute(L"explore", *wide_target, nullptr));
  }
  finish(done, shell_execute(nullptr, *wide_target, nullptr));
}

void show_items_in_folders(std::vector<opener::RevealFolder> folders, OpenCompletion done) {
  win32::ComScope com;
  auto item_list = [](const std::string& path) -> Result<win32::UniqueItemList> {
    auto wide = win32::to_wide(path);
    win32::UniqueItemList list(wide ? ::ILCreateFromPathW(wide->c_str()) : nullptr);
    if (!list) return fail("Failed to convert path '" + path + "' to ITEMIDLIST");
    return list;
  };
  for (const auto& folder : folders) {
    auto folder_list = item_list(folder.folder);
    if (!folder_list) return finish(done, std::unexpected(folder_list.error()));
    std::vector<win32::UniqueItemList> owned;
    std::vector<PCUITEMID_CHILD> items;
    for (const auto& item : folder.items) {
      auto list = item_list(item);
      if (!list) return finish(done, std::unexpected(list.error()));
      items.push_back(reinterpret_cast<PCUITEMID_CHILD>(list->get()));
      owned.push_back(std::move(*list));
    }
    const HRESULT result = ::SHOpenFolderAndSelectItems(
        folder_list->get(), static_cast<UINT>(items.size()), items.data(), 0);
    if (FAILED(result)) {
      return finish(done, fail("showing " + folder.folder + ": " + win32::hresult_text(result)));
    }
  }
  finish(done, {});
}

}  // namespace zk::host
