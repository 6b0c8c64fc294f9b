#include "single_instance_service.hpp"

#include <utility>

#include "deep_link_service.hpp"
#include "host/app.hpp"
#include "launch_handoff.hpp"

namespace zk::host {

SingleInstanceService::SingleInstanceService(SecondLaunchHandler handler,
                                             single_instance::Timing timing)
    : handler_(std::move(handler)), timing_(timing) {}

SingleInstanceService::~SingleInstanceService() = default;

Result<void> SingleInstanceService::start(App& app, const nlohmann::json*) {
  auto dir = single_instance::runtime_dir();
  if (!dir) return fail("single-instance: " + dir.error().message);
  const auto record = handoff::encode_record(
      handoff::kLaunchRecordKind,
      handoff::launch_text(single_instance::current_directory_text(), app.args()));
  auto claimed = single_instance::claim(
      *dir, app.context().config.identifier, record,
      [this, &app](std::uint32_t kind, std::string_view data) { handle_record(app, kind, data); },
      timing_);
  if (!claimed) return fail("single-instance: " + claimed.error().message);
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
  if (handler_) handler_(app, launch.args, launch.cwd);
  // Links among the arguments go to the router after the window was brought forward.
  if (auto* deep_link = app.service<DeepLinkService>()) {
    deep_link->take_handed_over(app, launch.args);
  }
}

}  // namespace zk::host
