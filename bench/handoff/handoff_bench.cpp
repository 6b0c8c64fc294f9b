// Whole-process timing of a second launch: exec of the shell while a first instance runs,
// through the hand-off round trip, to its exit with status 0, beside the exec of a trivial
// program measured the same way in the same run.
//
// The environment (the first instance's XDG_RUNTIME_DIR and HOME) is this process's own, so
// run.py starts the first instance and then this program with the same environment.
//
// usage: zk_bench_handoff --second-launch=<shell executable> [--trivial=/bin/true]
//                         [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

std::string g_second_launch;
std::string g_trivial = "/bin/true";

// Spawns `program` with no arguments, waits for it; the exit status, or -1 with errno text.
// `cpu_seconds` is the user + system time the program used, which a busy machine disturbs
// much less than the elapsed time.
int run_to_exit(const std::string& program, std::string& error, double& cpu_seconds) {
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The shell's standard streams are not what is measured: keep its output off the terminal.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    error = "cannot start " + program + ": " + std::strerror(spawned);
    return -1;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      error = std::string("wait4: ") + std::strerror(errno);
      return -1;
    }
  }
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  if (!WIFEXITED(status)) {
    error = program + " ended by a signal";
    return -1;
  }
  return WEXITSTATUS(status);
}

void exec_to_exit(benchmark::State& state, const std::string& program) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    double cpu_seconds = 0;
    const int status = run_to_exit(program, error, cpu_seconds);
    const auto end = std::chrono::steady_clock::now();
    if (status != 0) {
      if (error.empty()) error = program + " exited with status " + std::to_string(status);
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    state.counters["cpu_ms"] = cpu_seconds * 1e3;
  }
}

void BM_TrivialExec(benchmark::State& state) { exec_to_exit(state, g_trivial); }
void BM_SecondLaunch(benchmark::State& state) { exec_to_exit(state, g_second_launch); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--second-launch=")) {
      g_second_launch = std::string(arg.substr(16));
    } else if (arg.starts_with("--trivial=")) {
      g_trivial = std::string(arg.substr(10));
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_second_launch.empty()) {
    std::fputs("usage: zk_bench_handoff --second-launch=<shell executable> [--trivial=<program>]\n",
               stderr);
    return 2;
  }
  // One process start per iteration; repetitions give the distribution (median etc.).
  benchmark::RegisterBenchmark("exec/trivial", BM_TrivialExec)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("exec/second_launch", BM_SecondLaunch)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
