/*
 * Keeps the state behind the engine double: the log file, the set of live objects, the deferral
 * count and the queue of posted work. A hidden message-only window ties it together: post() queues
 * a task and sends the window a message, and the window's procedure runs one task for each
 * message, while a timer on the same window drives the ticker. set_ui_thread must come first,
 * since the window belongs to the thread that creates it. One mutex that is not recursive guards
 * the queue, the object set, the deferral count and the log.
 */
#include "double_core.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace zk::engine_double {

namespace {

// Shared by the UI thread and whatever thread the host calls from; at process exit the
// other threads are gone, so the exit report takes the lock without waiting.
std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}
std::set<Object*>& live_objects() {
  static std::set<Object*> objects;
  return objects;
}
int open_deferrals = 0;
// Numbers the log lines in the order they are written; changed only inside write_line.
std::uint64_t next_line = 0;
DWORD ui_thread = 0;

HANDLE log_file() {
  static HANDLE file = [] {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"ZK_ENGINE_LOG", path, MAX_PATH);
    // Without the variable, or with a path too long for the buffer, the handle stays invalid and
    // the log lines go nowhere. The choice is made once, at the first line written.
    if (n == 0 || n >= MAX_PATH) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }();
  return file;
}

// The caller holds the lock where it can be had. Bytes that are not UTF-8 are replaced, because
// dump would otherwise throw.
void write_line(json& line) {
  line["n"] = next_line++;
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  DWORD written = 0;
  ::WriteFile(log_file(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The message-only window that runs posted work and the ticker on the UI thread.
constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT_PTR kTickTimer = 1;
std::deque<std::function<void()>> posted;
std::function<void()> ticker;
HWND pump = nullptr;

LRESULT CALLBACK pump_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kRunPosted) {
    std::function<void()> task;
    {
      // The lock ends before the task runs: tasks log and post, and both take the same mutex.
      std::lock_guard lock(state_mutex());
      if (posted.empty()) return 0;
      task = std::move(posted.front());
      posted.pop_front();
    }
    task();
    return 0;
  }
  if (message == WM_TIMER && w == kTickTimer) {
    if (ticker) ticker();
    return 0;
  }
  return ::DefWindowProcW(window, message, w, l);
}

HWND pump_window() {
  if (pump) return pump;
  WNDCLASSW cls{};
  cls.lpfnWndProc = pump_proc;
  cls.hInstance = ::GetModuleHandleW(nullptr);
  cls.lpszClassName = L"zk-engine-double-pump";
  ::RegisterClassW(&cls);
  pump = ::CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           cls.hInstance, nullptr);
  return pump;
}

}  // namespace

std::string utf8(const wchar_t* text) {
  if (!text) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  // With length -1 the count includes the terminator: "abc" gives n = 4 and a string of 3.
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

LPWSTR co_string(const std::string& text) {
  const std::wstring w = wide(text);
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  std::copy(w.begin(), w.end(), out);
  out[w.size()] = L'\0';
  return out;
}

void log(json line) {
  std::lock_guard lock(state_mutex());
  write_line(line);
}

void fault(const std::string& what, json detail) {
  detail["fault"] = what;
  log(std::move(detail));
}

void set_ui_thread() {
  ui_thread = ::GetCurrentThreadId();
  // Made here, not at the first post, so that the window's messages arrive on this thread.
  pump_window();
}

void check_thread(const char* what) {
  // Until set_ui_thread has run there is no thread to compare with, and nothing is reported.
  if (ui_thread != 0 && ::GetCurrentThreadId() != ui_thread) {
    fault("called outside the UI thread", {{"call", what}});
  }
}

void post(std::function<void()> task) {
  {
    std::lock_guard lock(state_mutex());
    posted.push_back(std::move(task));
  }
  ::PostMessageW(pump_window(), kRunPosted, 0, 0);
}

void set_ticker(std::function<void()> tick) {
  ticker = std::move(tick);
  ::SetTimer(pump_window(), kTickTimer, 10, nullptr);
}

Object::Object(const char* kind) : kind_(kind) {
  std::lock_guard lock(state_mutex());
  live_objects().insert(this);
}

Object::~Object() {
  std::lock_guard lock(state_mutex());
  live_objects().erase(this);
}

ULONG Object::Release() {
  // The decremented value is kept in a local, because the object may be gone by the return.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT Object::query(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = find(iid);
  if (!*out) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

void deferral_opened() {
  std::lock_guard lock(state_mutex());
  ++open_deferrals;
}
void deferral_closed() {
  std::lock_guard lock(state_mutex());
  --open_deferrals;
}

void report_at_exit() {
  // The other threads have ended: a lock one of them held is never given back.
  std::unique_lock lock(state_mutex(), std::try_to_lock);
  std::map<std::string, int> kinds;
  // Counts by kind, so two leaked web views show as one entry with the value 2.
  for (Object* object : live_objects()) ++kinds[object->kind()];
  json line{{"exit", {{"live", kinds}, {"open_deferrals", open_deferrals}}}};
  write_line(line);
}

}  // namespace zk::engine_double
