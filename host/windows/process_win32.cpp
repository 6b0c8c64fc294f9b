// Thread naming and the stack-overflow report on Windows. Each prepared thread keeps 20480
// bytes of stack in reserve for exception handling, so a process-wide vectored handler can
// still write its line when that thread's stack overflows; any other thread's overflow is
// reported too, under the name "<unnamed>".
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/native_parts.hpp"
#include "host/stack_overflow_line.hpp"
#include "win32.hpp"

namespace zk::host::native {

namespace {

constexpr ULONG kStackGuaranteeBytes = 20480;
constexpr std::size_t kMaxNameBytes = 31;

// The thread's name for the report, in a native TLS slot: reading it needs no allocation, which
// a handler running on an overflowed stack cannot afford.
DWORD g_name_slot = TLS_OUT_OF_INDEXES;

void write_stderr(const char* text, std::size_t n) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  while (n > 0) {
    DWORD written = 0;
    if (!::WriteFile(err, text, static_cast<DWORD>(n), &written, nullptr) || written == 0) return;
    text += written;
    n -= written;
  }
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const char* name = nullptr;
  if (g_name_slot != TLS_OUT_OF_INDEXES)
    name = static_cast<const char*>(::TlsGetValue(g_name_slot));
  if (name == nullptr) name = "<unnamed>";
  const process::OverflowLine line = process::overflow_line(name);
  write_stderr(line.text, line.size);
  // Ends at once: no unwinding, no exit handlers on a broken stack.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(EXCEPTION_STACK_OVERFLOW));
  return EXCEPTION_CONTINUE_SEARCH;
}

void install_handler_once() {
  static const bool installed = [] {
    g_name_slot = ::TlsAlloc();
    // First in the chain: the report comes before any other handler sees the overflow.
    ::AddVectoredExceptionHandler(1, &on_exception);
    return true;
  }();
  (void)installed;
}

// SetThreadDescription exists from Windows 10 1607 on; it is looked up at run time so that the
// program still starts where it is missing.
void set_thread_description(const char* name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto set = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  if (set == nullptr) return;
  auto wide = win32::to_wide(name);
  if (wide) (void)set(::GetCurrentThread(), wide->c_str());
}

}  // namespace

void prepare_thread(const char* name) {
  install_handler_once();
  set_thread_description(name);
  ULONG guarantee = kStackGuaranteeBytes;
  ::SetThreadStackGuarantee(&guarantee);
  // The copy lives as long as the process: the report may name the thread at any time.
  if (g_name_slot != TLS_OUT_OF_INDEXES) {
    const std::size_t length = std::min(std::strlen(name), kMaxNameBytes);
    auto* copy = static_cast<char*>(::HeapAlloc(::GetProcessHeap(), 0, length + 1));
    if (copy) {
      std::memcpy(copy, name, length);
      copy[length] = '\0';
      ::TlsSetValue(g_name_slot, copy);
    }
  }
}

Result<void> run_on_new_thread(std::size_t stack_bytes, const char* name,
                               std::function<void()> work) {
  struct Job {
    std::function<void()> work;
    const char* name;
  } job{std::move(work), name};
  win32::UniqueHandle thread(::CreateThread(
      nullptr, stack_bytes,
      [](void* p) -> DWORD {
        auto* j = static_cast<Job*>(p);
        prepare_thread(j->name);
        j->work();
        return 0;
      },
      &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return fail(win32::error_text(::GetLastError()));
  ::WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace zk::host::native
