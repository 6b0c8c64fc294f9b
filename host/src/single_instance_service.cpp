#include "host/single_instance_service.hpp"

#include <cstdio>
#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/app.hpp"
#include "host/deep_link_service.hpp"
#include "launch_handoff.hpp"

namespace zk::host {

SingleInstanceService::SingleInstanceService(SecondLaunchHandler handler,
                                             single_instance::Timing timing)
    : handler_(std::move(handler)), timing_(timing) {}

SingleInstanceService::~SingleInstanceService() = default;

Result<void> SingleInstanceService::start(App& app, const nlohmann::json*) {
  auto dir = single_instance::usable_runtime_dir(app.context().config.identifier);
  if (!dir) {
    // Without a folder for the lock and the channel this launch cannot tell whether another
    // instance runs: it runs as an ordinary first instance, without hand-off.
    std::fprintf(stderr, "single-instance: running without hand-off: %s\n",
                 dir.error().message.c_str());
    std::fflush(stderr);
    handler_ = nullptr;
    return {};
  }
  const auto record = handoff::encode_record(
      handoff::kLaunchRecordKind,
      handoff::launch_text(single_instance::current_directory_text(), app.args()));
  auto claimed = single_instance::claim(
      *dir, app.context().config.identifier, record,
      [this, &app](std::uint32_t kind, std::string_view data) { handle_record(app, kind, data); },
      timing_);
  if (!claimed) return std::unexpected(claimed.error());
  if (app.context().config.development_record_hand_offs) {
    hand_off_log_ = *dir + "/" + app.context().config.identifier + "-handoffs.jsonl";
  }
  switch (claimed->role) {
    case single_instance::Role::kFirst:
      ownership_ = std::move(claimed->ownership);
      break;
    case single_instance::Role::kHandedOff:
      app.exit_before_loop(0);
    case single_instance::Role::kOrdinary:
      // An instance holds the lock but serves no hand-off (it is starting or its channel is
      // gone): run on as an ordinary instance, without lock or channel of our own.
      handler_ = nullptr;
      break;
  }
  return {};
}

void SingleInstanceService::on_exit(App&) { ownership_.reset(); }

void SingleInstanceService::handle_record(App& app, std::uint32_t kind, std::string_view data) {
  if (kind != handoff::kLaunchRecordKind) return;
  auto launch = handoff::decode_launch_text(data);
  if (!hand_off_log_.empty()) {
    // Development variants only: what the handler is given, for end-to-end tests to read.
    std::ofstream(hand_off_log_, std::ios::app)
        << nlohmann::json{{"cwd", launch.cwd}, {"args", launch.args}}.dump() << '\n';
  }
  if (handler_) handler_(app, launch.args, launch.cwd);
  // Links among the arguments go to the router after the window was brought forward.
  if (auto* deep_link = app.service<DeepLinkService>()) {
    deep_link->take_handed_over(app, launch.args);
  }
}

}  // namespace zk::host
