#pragma once
// The single-instance service: one running instance per user; a later launch hands its
// working directory and arguments to the running instance and ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/platform.hpp"
#include "host/service.hpp"

namespace zk::host {

// Runs in the running instance for each later launch, on the event loop's thread, with the
// launch's arguments (program path first) and working directory.
using SecondLaunchHandler =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

class SingleInstanceService final : public Service {
 public:
  explicit SingleInstanceService(SecondLaunchHandler handler, single_instance::Timing timing = {});
  ~SingleInstanceService() override;

  std::string_view name() const override { return "single-instance"; }
  Result<void> start(App& app, const nlohmann::json* section) override;
  void on_exit(App& app) override;

  // Handles one record that reached the running instance: a launch record runs the handler
  // and then passes the arguments to the deep-link service; any other kind is ignored.
  void handle_record(App& app, std::uint32_t kind, std::string_view data);

 private:
  SecondLaunchHandler handler_;
  single_instance::Timing timing_;
  std::unique_ptr<single_instance::Ownership> ownership_;
  // Development variants only: where each decoded hand-off is appended as a JSON line.
  std::string hand_off_log_;
};

}  // namespace zk::host
