// Any input: no crash, no sanitizer report. Read as the link event's payload, every consume
// target stays at the dashboard's origin and consume path, whatever the links hold. Read as a
// launch's arguments (split at NUL), a link is only ever one of the application's schemes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "deep_link_router.hpp"
#include "host/deep_link_service.hpp"
#include "require.hpp"

namespace {

using zk::fuzz::require;

constexpr std::string_view kDashboard = "https://dashboard.zelkora.com";

// Stands in for the window `main`: keeps what the router asks it to navigate to.
struct RecordingWindow {
  std::vector<zk::url::Url> targets;
  bool navigate(const zk::url::Url& target) {
    targets.push_back(target);
    return true;
  }
  bool show() { return true; }
  bool unminimize() { return true; }
  bool set_focus() { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto links = zk::shell::parse_link_payload(input);
  RecordingWindow window;
  auto find_main = [&window] { return &window; };
  zk::shell::LinkQueue queue;
  zk::shell::route_link_event(input, kDashboard, queue, find_main);
  // Each navigation is answered in turn, so that every waiting target is sent.
  for (std::size_t answered = 0; answered < window.targets.size(); ++answered) {
    const std::string href = window.targets[answered].href();
    zk::shell::route_load_step(zk::host::LoadStep::kStarted, href, queue, find_main);
    zk::shell::route_load_step(zk::host::LoadStep::kCommitted, href, queue, find_main);
  }
  require(!queue.awaiting_answer() && queue.waiting() == 0);
  const auto& targets = window.targets;
  require(links.has_value() || targets.empty());
  if (links) {
    require(targets.size() <= links->size());
  }
  for (const auto& target : targets) {
    require(target.origin() == kDashboard);
    require(target.pathname() == "/desktop/consume");
    require(!target.fragment().has_value());
  }

  std::vector<std::string> args;
  for (std::size_t start = 0;;) {
    const std::size_t nul = input.find('\0', start);
    args.emplace_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) {
      break;
    }
    start = nul + 1;
  }
  static const std::vector<std::string> schemes = {"zelkora"};
  if (const auto link = zk::host::examine_launch_args(args, schemes)) {
    require(link->scheme() == "zelkora");
  }
  return 0;
}
