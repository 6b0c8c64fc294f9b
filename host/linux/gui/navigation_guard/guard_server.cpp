/*
 * Listens on an abstract Unix seqpacket socket and answers page processes from GLib main-loop
 * callbacks. start() makes a random name and key, binds, and watches the listening socket;
 * accept_peers() then gives each accepted connection a Peer with its own watch. That watch calls
 * serve(), which takes the key as a connection's first message and after it announcements or
 * queries, answered within the same callback. When serve() returns false, or the watch reports no
 * readable data, drop() closes the connection and reports its pages as gone.
 */
#include "guard_server.hpp"

#include <glib-unix.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "protocol.hpp"

namespace zk::host::navigation_guard {

namespace {

Result<std::string> random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    // getrandom may be interrupted or return fewer bytes than asked, so the loop continues from
    // `got` until the buffer is full.
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("no random bytes: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char byte : raw) {
    // A plain char may be signed: 0xAF would be -81, and shifting it would give a negative index.
    // As unsigned it yields 'a' (10), then 'f' (15).
    const auto c = static_cast<unsigned char>(byte);
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The whole next message of a seqpacket socket, or nullopt when the peer is gone or the
// message is too long.
std::optional<std::string> receive(int fd) {
  // Peeking with MSG_TRUNC returns the message's real length and leaves it queued, so the size is
  // checked before a buffer is allocated. An empty message gives 0, just as a closed peer does,
  // and ends the same way.
  ssize_t size = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (size <= 0 || static_cast<std::size_t>(size) > kMaxMessage) return std::nullopt;
  std::string message(static_cast<std::size_t>(size), '\0');
  if (::recv(fd, message.data(), message.size(), MSG_DONTWAIT) != size) return std::nullopt;
  return message;
}

}  // namespace

// Held by unique_ptr, so the address given to the GLib watch stays valid when peers_ grows.
struct GuardServer::Peer {
  int fd = -1;
  unsigned source = 0;
  bool admitted = false;
  GuardServer* server = nullptr;
  std::vector<std::uint64_t> pages;  // the pages it announced
};

Result<std::unique_ptr<GuardServer>> GuardServer::start(Decide decide, Announce announce) {
  std::unique_ptr<GuardServer> server(new GuardServer());
  server->decide_ = std::move(decide);
  server->announce_ = std::move(announce);
  auto name = random_hex(16);
  auto key = random_hex(32);
  if (!name || !key) return fail("cannot make the navigation guard's channel: no random bytes");
  server->name_ = "zk-navigation-guard-" + *name;
  server->key_ = std::move(*key);

  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string("navigation guard socket: ") + std::strerror(errno));
  // Stored at once, so that the destructor closes the descriptor if a later step fails.
  server->listen_fd_ = fd;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zero byte at sun_path[0] marks an abstract name. The name is 20 + 32 = 52 characters, 53
  // bytes with that zero, which fits in sun_path.
  std::memcpy(address.sun_path + 1, server->name_.data(), server->name_.size());
  // In the abstract namespace each byte within the length belongs to the name, trailing zeros
  // included. The connecting side must compute the same length or it will not find the socket.
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + server->name_.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
    return fail(std::string("navigation guard socket: ") + std::strerror(errno));
  }
  server->listen_source_ = g_unix_fd_add(
      fd, G_IO_IN,
      +[](int, GIOCondition, gpointer data) -> gboolean {
        static_cast<GuardServer*>(data)->accept_peers();
        return G_SOURCE_CONTINUE;
      },
      server.get());
  return server;
}

GuardServer::~GuardServer() {
  for (auto& peer : peers_) {
    // The watch goes before its descriptor is closed, so the main loop never polls a closed or
    // reused number. Pages still held here are not reported through announce_.
    g_source_remove(peer->source);
    ::close(peer->fd);
  }
  if (listen_source_) g_source_remove(listen_source_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void GuardServer::accept_peers() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Only processes of this user may even try the key.
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    peer->server = this;
    peer->source = g_unix_fd_add(
        fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        +[](int, GIOCondition condition, gpointer data) -> gboolean {
          auto* p = static_cast<Peer*>(data);
          // Readable data is tried before a hang-up is acted on, so messages queued by a peer that
          // has already left are still served, one per callback.
          if ((condition & G_IO_IN) && p->server->serve(*p)) return G_SOURCE_CONTINUE;
          // This frees `p`; nothing may use it afterwards.
          p->server->drop(p);
          return G_SOURCE_REMOVE;
        },
        peer.get());
    peers_.push_back(std::move(peer));
  }
}

bool GuardServer::serve(Peer& peer) {
  auto message = receive(peer.fd);
  if (!message) return false;
  if (!peer.admitted) {
    // The key gets no answer byte, even when accepted: the page process would take one for the
    // answer to its first question.
    peer.admitted = same_key(*message, key_);
    return peer.admitted;
  }
  // Tried first, and unambiguous: "7" is an announcement, while "7\n<url>" fails here at the
  // newline and is decoded as a query.
  if (auto page_id = decode_announcement(*message)) {
    // Nothing more than this many pages per process: a page process holds a few.
    if (peer.pages.size() >= 1024) return false;
    peer.pages.push_back(*page_id);
    // Called before the answer goes out, so the application knows the page by the time the page
    // process stops waiting.
    if (announce_) announce_(*page_id, true);
    return ::send(peer.fd, &kAllow, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
  }
  auto query = decode_query(*message);
  if (!query) return false;
  const char answer = decide_(query->page_id, query->url) ? kAllow : kCancel;
  return ::send(peer.fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

void GuardServer::drop(Peer* peer) {
  // The source is removed by returning G_SOURCE_REMOVE from its own callback.
  ::close(peer->fd);
  // Moved out first because the erase destroys the Peer. The callbacks then run with the peer
  // already off the list.
  const std::vector<std::uint64_t> pages = std::move(peer->pages);
  std::erase_if(peers_, [peer](const auto& p) { return p.get() == peer; });
  if (announce_) {
    for (std::uint64_t page_id : pages) announce_(page_id, false);
  }
}

}  // namespace zk::host::navigation_guard
