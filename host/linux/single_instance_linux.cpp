// The single-instance mechanism on Linux. The instance lock is an exclusive flock(2) on
// "<identifier>-sim" (the kernel drops it when the holder dies, so a free lock proves that no
// instance runs); the hand-off channel is a Unix stream socket "<identifier>-siw" served on
// the GLib main loop. Windows also names a window class "<identifier>-sic"; a socket needs no
// class, so that name has no counterpart here. Both files live in the user's runtime folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <thread>
#include <utility>

#include "base/utf8.hpp"
#include "glib_calls.hpp"
#include "host/launch_handoff.hpp"
#include "single_instance_linux.hpp"

namespace zk::host::single_instance {

namespace {

// At most this many launches are read at once; more are turned away (they report that the
// running instance did not answer) so that a flood cannot exhaust the descriptors.
constexpr std::size_t kMaxConnections = 256;

std::string os_error(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A GLib source id that is removed with its owner.
class SourceId {
 public:
  SourceId() = default;
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }
  void set(guint id) {
    reset();
    id_ = id;
  }
  void reset() {
    if (id_ != 0) glib_calls::get().source_remove(id_);
    id_ = 0;
  }
  // The source ends by returning G_SOURCE_REMOVE from its own callback.
  void forget() { id_ = 0; }

 private:
  guint id_ = 0;
};

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    return fail("the socket path " + path + " is too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

Result<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return fail(os_error("reading the peer's credentials", errno));
  }
  return credentials.uid;
}

void set_timeout(int fd, int option, std::chrono::steady_clock::duration left) {
  if (left < std::chrono::milliseconds(1)) left = std::chrono::milliseconds(1);
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(usec / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(usec % 1000000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

// ---- the running instance: serving hand-offs on the main loop ----

class Server;

struct Connection {
  Server* server = nullptr;
  UniqueFd fd;
  handoff::RecordReader reader;
  SourceId io_watch;
  SourceId timer;
};

class Server final : public Ownership {
 public:
  Server(UniqueFd lock, RecordHandler on_record, Timing timing)
      : lock_(std::move(lock)), on_record_(std::move(on_record)), timing_(timing) {}

  ~Server() override {
    listen_watch_.reset();
    connections_.clear();
    if (listener_) {
      listener_.reset();
      // Unlinked only while the lock is still held, so this is never another instance's
      // socket. An instance that runs without the lock leaves the file: by now it may be the
      // channel of the instance that holds the lock.
      if (lock_) ::unlink(socket_path_.c_str());
    }
    if (lock_) {
      ::flock(lock_.get(), LOCK_UN);
      lock_.reset();
    }
  }

  // Binds and listens at `path`. With the lock held a file already there is a leftover of an
  // instance that died, and is replaced; without it, an existing socket is left alone.
  Result<void> listen_at(const std::string& path) {
    auto address = socket_address(path);
    if (!address) return std::unexpected(address.error());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(os_error("creating the hand-off socket", errno));
    if (lock_) ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
      return fail(os_error("binding " + path, errno));
    }
    socket_path_ = path;
    listener_ = std::move(fd);
    if (::listen(listener_.get(), SOMAXCONN) != 0) {
      return fail(os_error("listening on " + path, errno));
    }
    // The first use of GLib in a first instance: a later launch never gets here.
    const glib_calls::Calls* glib = glib_calls::find();
    if (glib == nullptr) return fail("cannot load GLib (libglib-2.0.so.0)");
    listen_watch_.set(glib->unix_fd_add(listener_.get(), G_IO_IN, &Server::on_listener, this));
    return {};
  }

 private:
  static gboolean on_listener(gint, GIOCondition, gpointer self) {
    static_cast<Server*>(self)->accept_all();
    return G_SOURCE_CONTINUE;
  }

  void accept_all() {
    while (true) {
      UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) return;  // EAGAIN, or a connection that went away before it was taken
      // Only launches of the same user may hand over; the folder is private, this makes sure.
      auto uid = peer_uid(fd.get());
      if (!uid || *uid != ::geteuid()) continue;
      if (connections_.size() >= kMaxConnections) continue;
      auto& connection = connections_.emplace_back(std::make_unique<Connection>());
      connection->server = this;
      connection->fd = std::move(fd);
      connection->io_watch.set(glib_calls::get().unix_fd_add(
          connection->fd.get(), G_IO_IN, &Server::on_readable, connection.get()));
      connection->timer.set(glib_calls::get().timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(timing_.record_wait.count()), &Server::on_timeout,
          connection.get(), nullptr));
    }
  }

  static gboolean on_timeout(gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    // A launch that stalls while sending is dropped; it reports the missing answer itself.
    connection->timer.forget();
    connection->server->drop(connection);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    connection->server->read_from(connection);
    return G_SOURCE_CONTINUE;  // drop() removes the watch when the connection ends
  }

  void read_from(Connection* connection) {
    auto& reader = connection->reader;
    while (reader.state() == handoff::RecordReader::State::kReading) {
      const auto space = reader.next_space();
      const ssize_t n = ::recv(connection->fd.get(), space.data(), space.size(), 0);
      if (n < 0 && errno == EAGAIN) return;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return drop(connection);
      reader.received(static_cast<std::size_t>(n));
    }
    if (reader.state() == handoff::RecordReader::State::kRefused) return drop(connection);
    complete(connection);
  }

  void complete(Connection* connection) {
    connection->io_watch.reset();
    connection->timer.reset();
    on_record_(connection->reader.header().kind, connection->reader.data());
    // Answered after the record was handled, as the launch expects; the launch may have
    // given up meanwhile, which costs nothing here.
    std::uint8_t reply[4];
    handoff::encode_u32(handoff::kReplyHandled, reply);
    (void)::send(connection->fd.get(), reply, sizeof(reply), MSG_NOSIGNAL | MSG_DONTWAIT);
    drop(connection);
  }

  void drop(Connection* connection) {
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->get() == connection) {
        connections_.erase(it);  // removes its sources and closes its socket
        return;
      }
    }
  }

  UniqueFd lock_;
  RecordHandler on_record_;
  Timing timing_;
  UniqueFd listener_;
  std::string socket_path_;
  SourceId listen_watch_;
  std::list<std::unique_ptr<Connection>> connections_;
};

// ---- a later launch: handing over ----

enum class HandOff { kAnswered, kNoChannel };

Result<HandOff> hand_off(const std::string& path, std::span<const std::uint8_t> record,
                         const Timing& timing) {
  const auto deadline = std::chrono::steady_clock::now() + timing.reply_wait;
  const auto left = [&] { return deadline - std::chrono::steady_clock::now(); };
  const std::string no_answer =
      "an instance is already running but did not answer this launch within " +
      std::to_string(timing.reply_wait.count()) + " ms";

  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(os_error("creating a socket", errno));
  // A full backlog makes connect wait, bounded by the send timeout.
  set_timeout(fd.get(), SO_SNDTIMEO, left());
  int connected = -1;
  do {
    connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return HandOff::kNoChannel;
    return fail(no_answer + " (" + os_error("connecting", errno) + ")");
  }
  auto uid = peer_uid(fd.get());
  if (!uid) return std::unexpected(uid.error());
  if (*uid != ::geteuid()) return fail("the hand-off socket " + path + " belongs to another user");

  std::size_t sent = 0;
  while (sent < record.size()) {
    set_timeout(fd.get(), SO_SNDTIMEO, left());
    const ssize_t n = ::send(fd.get(), record.data() + sent, record.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(no_answer + " (" + os_error("sending", errno) + ")");
    sent += static_cast<std::size_t>(n);
  }
  std::uint8_t reply[4];
  std::size_t got = 0;
  while (got < sizeof(reply)) {
    set_timeout(fd.get(), SO_RCVTIMEO, left());
    const ssize_t n = ::recv(fd.get(), reply + got, sizeof(reply) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return fail(no_answer + " (it closed the connection)");
    if (n < 0) return fail(no_answer);
    got += static_cast<std::size_t>(n);
  }
  // The answer's value is not examined: any answer means the record was handled.
  return HandOff::kAnswered;
}

// kLocked: this process holds the lock; kBusy: another one does; kFailed: no lock could be
// taken at all (the launch then runs as a first instance, without a lock).
enum class LockState { kLocked, kBusy, kFailed };

LockState try_lock(const std::string& path, UniqueFd& out) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return LockState::kFailed;
  // The descriptor is close-on-exec, so programs started by the instance never inherit the
  // lock and cannot keep it after the instance ends.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockState::kBusy : LockState::kFailed;
  }
  out = std::move(fd);
  return LockState::kLocked;
}

Result<Claim> become_first(UniqueFd lock, const std::string& socket_path, RecordHandler on_record,
                           const Timing& timing) {
  auto server = std::make_unique<Server>(std::move(lock), std::move(on_record), timing);
  // Without a channel the instance still runs; later launches then run on as ordinary ones.
  (void)server->listen_at(socket_path);
  Claim claimed;
  claimed.role = Role::kFirst;
  claimed.ownership = std::move(server);
  return claimed;
}

}  // namespace

Result<void> ensure_private_dir(const std::string& path) {
  bool created = false;
  if (::mkdir(path.c_str(), 0700) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    return fail(os_error("creating " + path, errno));
  }
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return fail(os_error(path + " is not a usable directory", errno));
  // The umask may have taken bits away from a folder made here.
  if (created) ::fchmod(dir.get(), 0700);
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0) return fail(os_error("checking " + path, errno));
  if (info.st_uid != ::geteuid()) return fail(path + " belongs to another user");
  if ((info.st_mode & 0777) != 0700) return fail(path + " is not private (mode is not 0700)");
  return {};
}

Result<std::string> runtime_dir() {
  // $XDG_RUNTIME_DIR is private to the user by definition; it is checked all the same.
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/') {
    struct stat info {};
    if (::lstat(dir, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) == 0) {
      return std::string(dir);
    }
  }
  std::string fallback = "/tmp/zk-runtime-" + std::to_string(::geteuid());
  if (auto checked = ensure_private_dir(fallback); !checked) {
    return std::unexpected(checked.error());
  }
  return fallback;
}

Result<std::string> usable_runtime_dir(const std::string& identifier) {
  auto dir = runtime_dir();
  if (!dir) return dir;
  // The channel's name must fit a socket address.
  if (auto address = socket_address(*dir + "/" + identifier + "-siw"); !address) {
    return std::unexpected(address.error());
  }
  return dir;
}

Result<Claim> claim(const std::string& dir, const std::string& identifier,
                    std::span<const std::uint8_t> record, RecordHandler on_record,
                    const Timing& timing) {
  const std::string lock_path = dir + "/" + identifier + "-sim";
  const std::string socket_path = dir + "/" + identifier + "-siw";
  if (auto address = socket_address(socket_path); !address) {
    return std::unexpected(address.error());
  }
  UniqueFd lock;
  switch (try_lock(lock_path, lock)) {
    case LockState::kLocked:
    case LockState::kFailed:
      return become_first(std::move(lock), socket_path, std::move(on_record), timing);
    case LockState::kBusy:
      break;
  }
  // No channel while the lock is held: the holder may have just ended (then the lock is free
  // to take), or just begun, and not yet opened its channel in place of the one a killed
  // instance left behind. So the launch asks again until the answer's wait is over; only a
  // holder that opened no channel by then lets it run on as an ordinary instance.
  const auto deadline = std::chrono::steady_clock::now() + timing.reply_wait;
  for (;;) {
    auto handed = hand_off(socket_path, record, timing);
    if (!handed) return std::unexpected(handed.error());
    if (*handed == HandOff::kAnswered) return Claim{Role::kHandedOff, nullptr};
    switch (try_lock(lock_path, lock)) {
      case LockState::kLocked:
        return become_first(std::move(lock), socket_path, std::move(on_record), timing);
      case LockState::kFailed:
        return Claim{Role::kOrdinary, nullptr};
      case LockState::kBusy:
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return Claim{Role::kOrdinary, nullptr};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string current_directory_text() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return utf8::is_valid(buffer) ? buffer : std::string();
}

Result<Claim> claim_instance(const std::string& identifier, std::uint32_t kind,
                             std::string_view data, RecordHandler on_record, const Timing& timing) {
  auto dir = usable_runtime_dir(identifier);
  if (!dir) {
    // Without a folder for the lock and the channel this launch cannot tell whether another
    // instance runs: it runs as an ordinary instance, without hand-off.
    std::fprintf(stderr, "single-instance: running without hand-off: %s\n",
                 dir.error().message.c_str());
    std::fflush(stderr);
    return Claim{Role::kOrdinary, nullptr};
  }
  return claim(*dir, identifier, handoff::encode_record(kind, data), std::move(on_record), timing);
}

Result<std::string> hand_off_log_path(const std::string& identifier) {
  auto dir = runtime_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir + "/" + identifier + "-handoffs.jsonl";
}

}  // namespace zk::host::single_instance
