#pragma once
// The navigation guard's application side: the private channel on which page processes ask,
// before a top-level document's request is sent, whether it may go. Runs on the GLib main
// context of the loop thread; every question is answered at once, by `decide`.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zk::host::navigation_guard {

class GuardServer {
 public:
  // True lets the request of `url` in the page with this id go on.
  using Decide = std::function<bool(std::uint64_t page_id, const std::string& url)>;
  // A page process announced the page (`up`), or the process that announced it is gone.
  using Announce = std::function<void(std::uint64_t page_id, bool up)>;

  static Result<std::unique_ptr<GuardServer>> start(Decide decide, Announce announce);
  ~GuardServer();
  GuardServer(const GuardServer&) = delete;
  GuardServer& operator=(const GuardServer&) = delete;

  // The set-up data that page processes need: the channel's name and key.
  const std::string& name() const { return name_; }
  const std::string& key() const { return key_; }

 private:
  struct Peer;
  GuardServer() = default;
  void accept_peers();
  // False when the peer is to be dropped.
  bool serve(Peer& peer);
  void drop(Peer* peer);

  Decide decide_;
  Announce announce_;
  std::string name_;
  std::string key_;
  int listen_fd_ = -1;
  unsigned listen_source_ = 0;
  std::vector<std::unique_ptr<Peer>> peers_;
};

}  // namespace zk::host::navigation_guard
