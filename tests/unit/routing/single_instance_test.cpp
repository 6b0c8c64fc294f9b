// The single-instance lock and hand-off channel on Linux, between threads of this process
// (flock conflicts between open file descriptions, so one process can play both launches).
// The running instance is served by this thread's GLib default context, pumped while waiting.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "glib_pump.hpp"
#include "host/launch_handoff.hpp"
#include "single_instance_linux.hpp"

namespace zk::host::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Becomes part of both file names below, so a launch finds the running instance only when it uses
// the same id and folder.
constexpr const char* kId = "com.zelkora.test";

// Pumps the main context until `done` holds; false when it did not happen within 20 s.
constexpr test::GlibPump pump_until{20s, 1ms};

// Listing the folder opens a descriptor of its own, which is counted too. Comparing two results of
// this function is therefore exact, while a single result is one too high.
std::size_t open_fd_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Owns a copy of the data, because the handler is given just a view of it.
struct Received {
  std::uint32_t kind;
  std::string data;
};

class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/zk-si-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Drain what the instance left on the context before the next test.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The overloads taking an error code do not throw, so a failed cleanup cannot end the test
    // run.
    std::error_code ec;
    // Owner rights come first: removing the contents needs permission to list, enter and write the
    // folder.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  std::string socket_path() const { return dir_ + "/" + kId + "-siw"; }
  // The socket file an instance that was killed leaves behind: bound, nobody listening.
  void leave_dead_socket() const {
    int dead = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(dead);
  }
  std::string lock_path() const { return dir_ + "/" + kId + "-sim"; }

  // Claims on the calling thread with an empty record, as there should be nobody to hand it to.
  // The handler captures this, so the returned claim must not outlive the fixture.
  Result<Claim> claim_first(Timing timing = {}) {
    return claim(
        dir_, kId, {},
        [this](std::uint32_t kind, std::string_view data) {
          // Copied here because the view may not be valid after the handler returns.
          received_.push_back({kind, std::string(data)});
        },
        timing);
  }

  // A later launch on another thread; its result once the running instance answered.
  Result<Claim> later_launch(std::vector<std::uint8_t> record, Timing timing = {}) {
    // Atomic because the launch thread sets it while this thread polls it. It is set after the
    // outcome is stored, and the outcome is read after the join.
    std::atomic<bool> finished = false;
    std::optional<Result<Claim>> outcome;
    std::thread launch([&] {
      outcome = claim(
          dir_, kId, record,
          [](std::uint32_t, std::string_view) { ADD_FAILURE() << "a later launch must not serve"; },
          timing);
      finished = true;
    });
    // The later launch waits for an answer that this thread has to give, so the context must be
    // pumped before joining. Joining first would leave the launch waiting until its own time
    // limit.
    const bool done = pump_until([&] { return finished.load(); });
    // Joined even when the wait failed: the thread refers to locals of this function, and
    // destroying a joinable thread ends the program.
    launch.join();
    EXPECT_TRUE(done) << "the later launch did not finish";
    return std::move(*outcome);
  }

  std::string dir_;
  std::vector<Received> received_;
};

std::vector<std::uint8_t> launch_record(const std::string& cwd, std::vector<std::string> args) {
  return handoff::encode_record(handoff::kLaunchRecordKind, handoff::launch_text(cwd, args));
}

TEST_F(SingleInstanceTest, LaterLaunchHandsItsRecordToTheFirst) {
  auto first = claim_first();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->role, Role::kFirst);
  // The socket must be there as soon as the claim returns, without pumping, so that a launch
  // coming right after it finds the channel.
  ASSERT_TRUE(fs::exists(socket_path()));

  auto later =
      later_launch(launch_record("/work dir", {"/usr/bin/zk", "zelkora://x?a=1", "a|b", ""}));
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->role, Role::kHandedOff);
  // Asserted, because the next lines index the first element.
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].kind, handoff::kLaunchRecordKind);
  const auto details = handoff::decode_launch_text(received_[0].data);
  EXPECT_EQ(details.cwd, "/work dir");
  EXPECT_EQ(details.args,
            (std::vector<std::string>{"/usr/bin/zk", "zelkora://x?a=1", "a", "b", ""}));
}

TEST_F(SingleInstanceTest, OtherKindIsAnsweredAndPassedOnWithItsKind) {
  auto first = claim_first();
  ASSERT_TRUE(first && first->role == Role::kFirst);
  // An answer says that the record arrived, not that its kind was understood, so the sender gets
  // kHandedOff for kind 7 as well.
  auto later = later_launch(handoff::encode_record(7, "x"));
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->role, Role::kHandedOff);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].kind, 7u);  // the service ignores it by its kind
}

TEST_F(SingleInstanceTest, OversizeRecordIsRefusedAndTheInstanceGoesOn) {
  auto first = claim_first();
  ASSERT_TRUE(first && first->role == Role::kFirst);
  // The header promises one byte more than allowed, so the instance can refuse on the header
  // alone, without waiting for data that does not come.
  std::vector<std::uint8_t> oversize(handoff::kHeaderBytes + 16, 'x');
  handoff::encode_u32(handoff::kLaunchRecordKind, std::span<std::uint8_t, 4>(oversize.data(), 4));
  handoff::encode_u32(handoff::kMaxDataBytes + 1,
                      std::span<std::uint8_t, 4>(oversize.data() + 4, 4));
  auto refused = later_launch(oversize);
  ASSERT_FALSE(refused);
  // A refused record gets no reply, so to the sender it looks the same as an instance that does
  // not answer.
  EXPECT_NE(refused.error().message.find("did not answer"), std::string::npos)
      << refused.error().message;
  EXPECT_TRUE(received_.empty());

  // A second, valid record shows that the refusal ended one connection and not the channel.
  auto later = later_launch(launch_record("/d", {"p"}));
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->role, Role::kHandedOff);
  EXPECT_EQ(received_.size(), 1u);
}

TEST_F(SingleInstanceTest, StalledLaunchIsDroppedWithoutBlockingOthers) {
  auto first = claim_first(Timing{5000ms, 50ms});
  ASSERT_TRUE(first && first->role == Role::kFirst);
  // Connects and sends half a header, then nothing.
  int stalled = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path is 43 characters, well inside the 108 bytes Linux gives sun_path.
  std::strcpy(address.sun_path, socket_path().c_str());
  // Succeeds although the context is not being pumped: the kernel completes the connection and
  // queues it until the instance accepts it.
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::send(stalled, "\x06\x06", 2, MSG_NOSIGNAL), 2);

  // Another launch is served while the first one stalls.
  auto later = later_launch(launch_record("/d", {"p"}));
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->role, Role::kHandedOff);

  // The stalled connection is closed by the instance: its reader sees the end.
  bool closed = pump_until([&] {
    char byte;
    // The socket is non-blocking so that this check returns and pumping goes on. EAGAIN means
    // still open with nothing to read; 0 or another error, such as a reset, means the instance
    // closed it.
    const ssize_t n = ::recv(stalled, &byte, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN);
  });
  EXPECT_TRUE(closed) << "the stalled connection was not dropped";
  ::close(stalled);
  // Only the complete record reached the handler; the two stray bytes produced nothing.
  EXPECT_EQ(received_.size(), 1u);
}

TEST_F(SingleInstanceTest, SilentInstanceEndsTheLaterLaunchWithAnError) {
  // An instance that holds the lock and listens but never answers (stopped, or hung).
  int lock = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Locks belong to the open file description, so the claim below, which opens the file itself,
  // meets a conflict even within one process.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path().c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Listening without accepting is enough for a connection to succeed, so the launch gets as far
  // as waiting for its answer.
  ASSERT_EQ(::listen(listener, 4), 0);

  // Called directly on this thread, as there is no instance here that needs pumping. The first
  // value is the wait for the answer, and it appears in the expected message.
  auto later = claim(dir_, kId, launch_record("/d", {"p"}), {}, Timing{200ms, 2000ms});
  ASSERT_FALSE(later);
  EXPECT_NE(later.error().message.find("did not answer this launch within 200 ms"),
            std::string::npos)
      << later.error().message;
  ::close(listener);
  ::close(lock);
}

TEST_F(SingleInstanceTest, StaleSocketOfADeadInstanceIsReplaced) {
  // A socket file whose owner is gone: bound, then closed, with the lock free.
  leave_dead_socket();
  ASSERT_TRUE(fs::exists(socket_path()));

  auto first = claim_first();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->role, Role::kFirst);
  auto later = later_launch(launch_record("/d", {"p"}));
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->role, Role::kHandedOff);
}

TEST_F(SingleInstanceTest, LockHeldWithoutChannelRunsAsOrdinaryInstance) {
  int lock = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // A holder that opens no channel within the answer's wait.
  auto launch = claim(dir_, kId, launch_record("/d", {"p"}), {}, Timing{200ms, 2000ms});
  ASSERT_TRUE(launch) << launch.error().message;
  EXPECT_EQ(launch->role, Role::kOrdinary);
  EXPECT_FALSE(launch->ownership);
  ::close(lock);
}

TEST_F(SingleInstanceTest, AHolderStillOpeningItsChannelIsWaitedFor) {
  // The lock is held, and the channel is still the dead instance's socket: the holder has
  // only just begun (or is about to end). The launch must not run as a second instance.
  leave_dead_socket();
  int lock = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  std::optional<Result<Claim>> outcome;
  std::thread launch([&] {
    outcome = claim(dir_, kId, launch_record("/d", {"p"}), {}, Timing{5000ms, 2000ms});
  });
  // The holder goes away a while later, without ever answering.
  std::this_thread::sleep_for(100ms);
  ::close(lock);
  launch.join();
  ASSERT_TRUE(*outcome) << (*outcome).error().message;
  EXPECT_EQ((*outcome)->role, Role::kFirst) << "the launch ran on beside the lock's holder";
}

TEST_F(SingleInstanceTest, LaunchWithoutTheLockNeverRemovesTheChannel) {
  // The lock cannot be taken at all: this launch runs as a first instance without it.
  fs::create_directory(lock_path());
  auto lockless = claim_first();
  ASSERT_TRUE(lockless) << lockless.error().message;
  ASSERT_EQ(lockless->role, Role::kFirst);
  // Meanwhile the instance that holds the lock has put its own channel there.
  ::unlink(socket_path().c_str());
  // Bound without listening, because the test looks just at whether the file survives.
  int holder = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path().c_str());
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Dropping the ownership runs the exit cleanup. Without the lock it cannot know whose socket now
  // has that name, so it must leave the file alone.
  lockless->ownership.reset();
  EXPECT_TRUE(fs::exists(socket_path())) << "the lockless launch removed the holder's channel";
  ::close(holder);
}

TEST_F(SingleInstanceTest, ExitCleanupRemovesTheSocketAndFreesTheLock) {
  auto first = claim_first();
  ASSERT_TRUE(first && first->role == Role::kFirst);
  // Stands for the program's exit; the socket has to be gone when this returns.
  first->ownership.reset();
  EXPECT_FALSE(fs::exists(socket_path()));
  // Opened without O_CREAT, so the lock file itself must have outlived the cleanup. This test lock
  // is closed again before the next claim, which would otherwise find it held.
  int lock = ::open(lock_path().c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
  ::close(lock);
  auto next = claim_first();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->role, Role::kFirst);
}

TEST_F(SingleInstanceTest, DescriptorsReturnToTheirCountAfterManyHandOffs) {
  auto first = claim_first();
  ASSERT_TRUE(first && first->role == Role::kFirst);
  // Counted after the first claim, so the instance's own lock and socket are part of the baseline
  // and just leaks from hand-offs show.
  const std::size_t before = open_fd_count();
  constexpr int kThreads = 10;
  constexpr int kEach = 10;
  std::atomic<int> handed = 0;
  std::atomic<int> finished = 0;
  std::vector<std::thread> launches;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    launches.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The last argument is different for each launch, from 0 to 99.
        auto outcome =
            claim(dir_, kId, launch_record("/d", {"p", std::to_string(t * kEach + i)}), {});
        if (outcome && outcome->role == Role::kHandedOff) ++handed;
      }
      ++finished;
    });
  }
  const bool done = pump_until([&] { return finished.load() == kThreads; });
  for (auto& launch : launches) launch.join();
  // Placed after the joins, since returning early with joinable threads would end the program.
  ASSERT_TRUE(done) << "not every launch finished";
  EXPECT_EQ(handed.load(), kThreads * kEach);
  EXPECT_EQ(received_.size(), static_cast<std::size_t>(kThreads * kEach));
  // Both ends of the 100 connections lived in this process, so a descriptor left open on either
  // side would raise the count.
  EXPECT_EQ(open_fd_count(), before);
}

TEST_F(SingleInstanceTest, ConnectionOfAnotherUserIsDropped) {
  // Changing to another user id needs root, so elsewhere the test is reported as skipped and not
  // as passed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto first = claim_first();
  ASSERT_TRUE(first && first->role == Role::kFirst);
  // Let the other user reach the socket, so that only the peer check stands in the way.
  ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
  // Connecting needs write permission on the socket file and passage through its folder, hence the
  // two modes.
  ASSERT_EQ(::chmod(socket_path().c_str(), 0777), 0);
  const auto record = launch_record("/d", {"p"});
  // Built before the fork so that the child just uses finished buffers and system calls.
  const std::string path = socket_path();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group is changed before the user, since after giving up root it could no longer be
  // changed. The child leaves through _exit, which skips destructors and exit handlers that belong
  // to the parent.
  if (child == 0) {
    // Exit codes: 0 dropped without an answer, 1 answered, 2 could not try.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(2);
    (void)::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    // Blocks until the instance answers or closes. A result of 0 or an error counts as dropped.
    char reply[4];
    ::_exit(::recv(fd, reply, sizeof(reply), 0) > 0 ? 1 : 0);
  }
  int status = 0;
  // Polls with WNOHANG because this thread must also serve the child's connection; a blocking wait
  // would leave both sides waiting.
  const bool ended = pump_until([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  ASSERT_TRUE(ended) << "the other user's launch did not end";
  // The exit code is meaningful only after a normal exit, so this comes first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's record was answered";
  EXPECT_TRUE(received_.empty());
}

class PrivateDirTest : public SingleInstanceTest {};

TEST_F(PrivateDirTest, CreatesAFolderOnlyTheUserCanEnter) {
  const std::string path = dir_ + "/runtime";
  // This mask would leave a folder made with mode 0777 at 0755, so the 0700 below must come from
  // the function itself. The mask applies to the whole process and is put back right after the
  // call.
  const mode_t old_mask = ::umask(0022);
  auto made = ensure_private_dir(path);
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error().message;
  struct stat info {};
  // Does not follow links, so the mode belongs to the folder itself.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_private_dir(path)) << "an existing private folder is accepted";
}

TEST_F(PrivateDirTest, RefusesFoldersOthersCouldUse) {
  const std::string open_dir = dir_ + "/open";
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0700), 0);
  // Set separately because the mode given to mkdir is reduced by the process's mask, while chmod
  // sets it exactly.
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  EXPECT_FALSE(ensure_private_dir(open_dir)) << "mode 0755";

  const std::string target = dir_ + "/target";
  // The target is itself a private folder, so the link is the one reason left for refusing.
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  const std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(ensure_private_dir(link)) << "a symbolic link";

  const std::string file = dir_ + "/file";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  EXPECT_FALSE(ensure_private_dir(file)) << "a regular file";

  // Giving a folder to another owner needs root. The other cases are checked either way, so the
  // test is not skipped as a whole.
  if (::geteuid() == 0) {
    const std::string foreign = dir_ + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(ensure_private_dir(foreign)) << "owned by another user";
  }
}

TEST_F(PrivateDirTest, WorkingDirectoryThatIsNotUtf8IsEmpty) {
  // The working directory belongs to the whole process, so it is saved here and restored before
  // the results are compared.
  const fs::path previous = fs::current_path();
  // The byte 0xFF cannot occur in UTF-8, but Linux allows it in a file name.
  const std::string odd = dir_ + "/odd\xff";
  ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
  ASSERT_EQ(::chdir(odd.c_str()), 0);
  const std::string odd_text = current_directory_text();
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const std::string plain_text = current_directory_text();
  fs::current_path(previous);
  // An undecodable path comes back empty, not with replacement characters, which would name a
  // folder that does not exist.
  EXPECT_EQ(odd_text, "");
  EXPECT_EQ(plain_text, dir_);
}

}  // namespace
}  // namespace zk::host::single_instance
