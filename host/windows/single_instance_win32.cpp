// The single-instance mechanism on Windows: the named mutex "<identifier>-sim" marks a running
// instance; its hidden top-level window (class "<identifier>-sic", name "<identifier>-siw")
// receives each later launch's record as WM_COPYDATA, dwData being the record kind and lpData
// the record's data. The window belongs to the thread that claims the instance, which goes on
// to run the event loop, so records are handled there, one at a time.
#include <windows.h>

#include <knownfolders.h>

#include <memory>
#include <string>

#include "foreground_win32.hpp"
#include "host/launch_handoff.hpp"
#include "host/native_parts.hpp"
#include "win32.hpp"

namespace zk::host::single_instance {

namespace {

// What the hand-off window reaches through its user data. Owned by the instance, which
// destroys the window first.
struct HandOffContext {
  RecordHandler on_record;
};

LRESULT CALLBACK hand_off_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_DESTROY:
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    case WM_COPYDATA: {
      const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(l);
      if (record == nullptr || record->dwData != handoff::kLaunchRecordKind) return 1;
      // The data is read within cbData (never past it, whatever the text holds), and a record
      // larger than any launch can produce is refused unread.
      if (record->cbData > handoff::kMaxDataBytes) return 0;
      auto* context = reinterpret_cast<HandOffContext*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      if (context == nullptr || !context->on_record) return 1;
      const std::string_view data =
          record->lpData == nullptr
              ? std::string_view()
              : std::string_view(static_cast<const char*>(record->lpData), record->cbData);
      context->on_record(static_cast<std::uint32_t>(record->dwData), data);
      return 1;
    }
    default:
      return ::DefWindowProcW(window, message, w, l);
  }
}

// What a first instance holds; destroying it is the exit cleanup.
class Instance final : public Ownership {
 public:
  Instance(win32::UniqueHandle mutex, std::unique_ptr<HandOffContext> context,
           win32::UniqueWindow window)
      : mutex_(std::move(mutex)), context_(std::move(context)), window_(std::move(window)) {}
  ~Instance() override {
    if (mutex_) {
      ::ReleaseMutex(mutex_.get());
      mutex_.reset();
    }
    // The window goes before the context it reaches.
    window_.reset();
  }

 private:
  win32::UniqueHandle mutex_;
  std::unique_ptr<HandOffContext> context_;
  win32::UniqueWindow window_;
};

struct Names {
  std::wstring mutex;
  std::wstring window_class;
  std::wstring window;
};

Result<Names> names_for(const std::string& identifier) {
  auto mutex = win32::to_wide(identifier + "-sim");
  auto window_class = win32::to_wide(identifier + "-sic");
  auto window = win32::to_wide(identifier + "-siw");
  if (!mutex || !window_class || !window) return fail("the application identifier holds a NUL");
  return Names{std::move(*mutex), std::move(*window_class), std::move(*window)};
}

Claim become_first(win32::UniqueHandle mutex, const Names& names, RecordHandler on_record) {
  const HINSTANCE module = ::GetModuleHandleW(nullptr);
  auto context = std::make_unique<HandOffContext>(HandOffContext{std::move(on_record)});
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = 0;
  window_class.lpfnWndProc = &hand_off_procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = names.window_class.c_str();
  ::RegisterClassExW(&window_class);
  win32::UniqueWindow window(
      ::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                        names.window_class.c_str(), names.window.c_str(), 0, 0, 0, 0, 0, nullptr,
                        nullptr, module, context.get()));
  if (window) ::SetWindowLongPtrW(window.get(), GWL_STYLE, WS_POPUP | WS_VISIBLE);
  Claim claimed;
  claimed.role = Role::kFirst;
  claimed.ownership =
      std::make_unique<Instance>(std::move(mutex), std::move(context), std::move(window));
  return claimed;
}

}  // namespace

Result<Claim> claim_instance(const std::string& identifier, std::uint32_t kind,
                             std::string_view data, RecordHandler on_record, const Timing& timing) {
  auto names = names_for(identifier);
  if (!names) return std::unexpected(names.error());
  // The error code is read even when a handle came back: it tells an existing mutex apart.
  ::SetLastError(ERROR_SUCCESS);
  win32::UniqueHandle mutex(::CreateMutexW(nullptr, TRUE, names->mutex.c_str()));
  if (::GetLastError() != ERROR_ALREADY_EXISTS) {
    // Created, or not created at all: either way this launch is the first instance.
    return become_first(std::move(mutex), *names, std::move(on_record));
  }
  HWND running = ::FindWindowW(names->window_class.c_str(), names->window.c_str());
  if (running == nullptr) {
    // The instance has no window (it is starting, or lost it): run on as an ordinary instance.
    // Our handle to its mutex is closed, so the mutex does not outlive that instance.
    return Claim{Role::kOrdinary, nullptr};
  }
  // This launch may hold the right to come forward (the user started it): the running
  // instance gets it before the record, since it brings its window forward while handling it.
  win32::grant_foreground(running);
  COPYDATASTRUCT record{};
  record.dwData = kind;
  record.cbData = static_cast<DWORD>(data.size());
  record.lpData = const_cast<char*>(data.data());
  DWORD_PTR answer = 0;
  const auto wait = static_cast<UINT>(timing.reply_wait.count());
  if (::SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record),
                            SMTO_ABORTIFHUNG, wait, &answer) == 0) {
    const DWORD error = ::GetLastError();
    return fail("an instance is already running but did not answer this launch within " +
                std::to_string(timing.reply_wait.count()) + " ms (" + win32::error_text(error) +
                ")");
  }
  return Claim{Role::kHandedOff, nullptr};
}

Result<std::string> hand_off_log_path(const std::string& identifier) {
  auto folder = win32::known_folder(FOLDERID_LocalAppData, "local application data");
  if (!folder) return std::unexpected(folder.error());
  return *folder + "\\" + identifier + "-handoffs.jsonl";
}

std::string current_directory_text() {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring buffer(needed, L'\0');
  const DWORD n = ::GetCurrentDirectoryW(needed, buffer.data());
  if (n == 0 || n >= needed) return {};
  buffer.resize(n);
  return win32::to_utf8(buffer).value_or(std::string());
}

}  // namespace zk::host::single_instance
