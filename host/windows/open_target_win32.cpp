// OpenTarget on Windows, through the Windows shell: ShellExecuteExW for URLs, files and named
// programs, and the folder display (SHOpenFolderAndSelectItems) for folders and for
// revealing items.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/native_parts.hpp"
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

// Starting a program or the browser can take the shell seconds: it is done on a thread of its
// own, and the outcome comes back to the thread that asked through a message window of its own.
class Completions {
 public:
  static constexpr UINT kOutcome = WM_APP + 2;

  // On the thread that asks (the event loop's); false when no window could be made.
  static Completions* of_this_thread() {
    static thread_local Completions completions;
    return completions.window_ ? &completions : nullptr;
  }

  // From the worker: hands `done` its outcome on the asking thread.
  void deliver(OpenCompletion done, Result<void> outcome) {
    auto* task = new Task{std::move(done), std::move(outcome)};
    if (!::PostMessageW(window_.get(), kOutcome, 0, reinterpret_cast<LPARAM>(task))) delete task;
  }

 private:
  struct Task {
    OpenCompletion done;
    Result<void> outcome;
  };

  Completions() {
    static const wchar_t kClass[] = L"ZelkoraOpenCompletions";
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = [](HWND w, UINT message, WPARAM wp, LPARAM lp) -> LRESULT {
      if (message != kOutcome) return ::DefWindowProcW(w, message, wp, lp);
      std::unique_ptr<Task> task(reinterpret_cast<Task*>(lp));
      finish(task->done, std::move(task->outcome));
      return 0;
    };
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClass;
    ::RegisterClassExW(&window_class);
    window_.reset(::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr));
  }

  win32::UniqueWindow window_;
};

Result<void> open_now(const std::wstring& target, const std::optional<std::wstring>& program) {
  if (program) {
    // Quoted, so that the target stays one argument whatever spaces or quotes it holds.
    const std::wstring parameters = win32::quote_argument(target);
    return shell_execute(nullptr, *program, &parameters);
  }
  if (!target.empty() && is_existing_directory(target)) {
    if (show_folder(target)) return {};
    // The folder display failed: let the shell explore the folder instead.
    return shell_execute(L"explore", target, nullptr);
  }
  return shell_execute(nullptr, target, nullptr);
}

}  // namespace

void native::open_target(const std::string& target, const std::optional<std::string>& program,
                         OpenCompletion done) {
  auto wide_target = win32::to_wide(target);
  if (!wide_target) return finish(done, fail("cannot open " + target + ": it holds a NUL"));
  std::optional<std::wstring> wide_program;
  if (program) {
    auto converted = win32::to_wide(*program);
    if (!converted) return finish(done, fail("cannot start " + *program + ": it holds a NUL"));
    wide_program = std::move(*converted);
  }
  auto shared = std::make_shared<OpenCompletion>(std::move(done));
  if (Completions* completions = Completions::of_this_thread()) {
    try {
      std::thread([completions, target = *wide_target, program = wide_program, shared] {
        // The shell's handlers may use COM, which each thread joins itself.
        win32::ComScope com;
        completions->deliver(std::move(*shared), open_now(target, program));
      }).detach();
      return;
    } catch (const std::system_error&) {
      // No thread to be had: opened here, as a last resort.
    }
  }
  finish(*shared, open_now(*wide_target, wide_program));
}

void native::show_items_in_folders(std::vector<RevealFolder> folders, OpenCompletion done) {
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
