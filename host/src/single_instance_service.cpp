#include "host/single_instance_service.hpp"

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/app.hpp"
#include "host/launch_handoff.hpp"

namespace zk::host {

SingleInstanceService::SingleInstanceService(SecondLaunchHandler handler,
                                             single_instance::Timing timing)
    : handler_(std::move(handler)), timing_(timing) {}

SingleInstanceService::~SingleInstanceService() = default;

Result<void> SingleInstanceService::start(App& app, const nlohmann::json*) {
  const Platform& platform = app.platform();
  auto claimed = platform.claim_instance(
      app.context().config.identifier, handoff::kLaunchRecordKind,
      handoff::launch_text(platform.current_directory(), app.args()),
      [this, &app](std::uint32_t kind, std::string_view data) { handle_record(app, kind, data); },
      timing_);
  // App::build names the service in front of the error already.
  if (!claimed) return std::unexpected(claimed.error());
  // Only a first instance serves hand-offs.
  if (app.context().config.development_record_hand_offs &&
      claimed->role == single_instance::Role::kFirst) {
    auto log = platform.hand_off_log_path(app.context().config.identifier);
    if (!log) return std::unexpected(log.error());
    hand_off_log_ = std::move(*log);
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
    // (C stdio, not a file stream: a stream would link the C++ runtime's locales into the
    // executable.)
    const std::string line =
        nlohmann::json{{"cwd", launch.cwd}, {"args", launch.args}}.dump() + '\n';
    if (std::FILE* log = std::fopen(hand_off_log_.c_str(), "a")) {
      std::fwrite(line.data(), 1, line.size(), log);
      std::fclose(log);
    }
  }
  if (handler_) handler_(app, launch.args, launch.cwd);
  // Links among the arguments go to the router after the window was brought forward.
  app.launch_handed_over(launch.args);
}

}  // namespace zk::host
