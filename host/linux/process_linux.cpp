// Thread naming and the stack-overflow report on Linux: each of our threads gets an
// alternate signal stack, so the SIGSEGV of an overflow can still be handled and reported.
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "host/native_parts.hpp"
#include "host/stack_overflow_line.hpp"
#include "main_stack_linux.hpp"

namespace zk::host::native {

namespace {

// At least the 20480 bytes the report needs, and never below the system's minimum.
constexpr std::size_t kAltStackBytes = 65536;

// The main thread's alternate stack, never freed. Static storage costs the launch no
// allocation, and its pages are not touched before a signal runs on them.
alignas(16) char g_main_alt_stack[kAltStackBytes];

// Read by the signal handler: plain data set up before the thread runs its work.
thread_local std::uintptr_t t_stack_low = 0;
thread_local std::uintptr_t t_stack_high = 0;
thread_local char t_name[32] = "<unnamed>";
// The thread's alternate stack and the one it replaced, put back when a thread of ours ends.
thread_local void* t_alt_stack = nullptr;
thread_local stack_t t_previous_alt{};

void write_all(const char* text, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

void on_segv(int sig, siginfo_t* info, void*) {
  auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // An overflow faults in the guard area just below the stack's lowest mapped address.
  constexpr std::uintptr_t kGuardSlack = 1 << 20;
  bool overflow =
      t_stack_low != 0 && addr < t_stack_low + 4096 && addr + kGuardSlack >= t_stack_low;
  if (overflow) {
    const process::OverflowLine line = process::overflow_line(t_name);
    write_all(line.text, line.size);
    signal(SIGABRT, SIG_DFL);
    abort();
  }
  // Any other fault: default action, as if we had never been here.
  signal(sig, SIG_DFL);
}

void install_handler_once() {
  static bool installed = [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_segv;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
    return true;
  }();
  (void)installed;
}

// Puts back the alternate stack that prepare_thread replaced and frees its own.
void release_thread() {
  if (!t_alt_stack) return;
  if (sigaltstack(&t_previous_alt, nullptr) != 0) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  void* own = std::exchange(t_alt_stack, nullptr);
  if (own != g_main_alt_stack) std::free(own);
}

// What pthread_getattr_np says of the calling thread's stack.
std::optional<StackBounds> stack_from_attributes() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::nullopt;
  std::optional<StackBounds> bounds;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0) {
    const auto start = reinterpret_cast<std::uintptr_t>(low);
    bounds = StackBounds{start, start + size};
  }
  pthread_attr_destroy(&attr);
  return bounds;
}

}  // namespace

std::optional<StackBounds> main_stack_from_layout() {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // The file name's address, as a number.
  const std::uintptr_t file = getauxval(AT_EXECFN);
  if (file == 0 || page == 0 || (page & (page - 1)) != 0) return std::nullopt;
  // The name, its terminating NUL and one null pointer end the mapping, on a page boundary.
  const std::uintptr_t high =
      file + std::strlen(std::bit_cast<const char*>(file)) + 1 + sizeof(void*);
  if (high % page != 0) return std::nullopt;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const auto most = static_cast<std::uintptr_t>(limit.rlim_cur);
  if (most < page || most >= high) return std::nullopt;
  // The kernel refuses to grow the stack to more than the limit; glibc rounds that size down
  // to whole pages, that is, the lowest address up.
  const std::uintptr_t low = (high - most + page - 1) & ~(page - 1);
  // This function's own frame lies on the stack it describes.
  const auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (sp <= low || sp >= high) return std::nullopt;
  return StackBounds{low, high};
}

void prepare_thread(const char* name) {
  // On Linux the main thread's name is the process's name (what ps, top and killall show),
  // so the main thread keeps the executable's name; the report still calls it by `name`.
  const bool main_thread = gettid() == getpid();
  if (!main_thread) pthread_setname_np(pthread_self(), name);
  std::strncpy(t_name, name, sizeof t_name - 1);
  std::optional<StackBounds> stack;
  if (main_thread) stack = main_stack_from_layout();
  if (!stack) stack = stack_from_attributes();
  if (stack) {
    t_stack_low = stack->low;
    t_stack_high = stack->high;
  }
  // The alternate stack lives as long as the thread: a thread that run_on_new_thread started
  // frees it when its work is done; the main thread's is static.
  if (!t_alt_stack) {
    stack_t alt{};
    alt.ss_sp = main_thread ? g_main_alt_stack : std::malloc(kAltStackBytes);
    alt.ss_size = kAltStackBytes;
    if (alt.ss_sp && sigaltstack(&alt, &t_previous_alt) == 0) {
      t_alt_stack = alt.ss_sp;
    } else if (!main_thread) {
      std::free(alt.ss_sp);
    }
  }
  install_handler_once();
}

Result<void> run_on_new_thread(std::size_t stack_bytes, const char* name,
                               std::function<void()> work) {
  struct Job {
    std::function<void()> work;
    const char* name;
  } job{std::move(work), name};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          auto* j = static_cast<Job*>(p);
          prepare_thread(j->name);
          j->work();
          release_thread();
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace zk::host::native
