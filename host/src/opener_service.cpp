#include "opener_service.hpp"

#include <utility>

namespace zk::host {

// The opener has no configuration section and nothing to set up: the desktop's handlers are
// looked up at each call, so a handler changed while the application runs is used at once.
Result<void> OpenerService::start(App&, const nlohmann::json*) { return {}; }

void OpenerService::open(const std::string& target, const std::optional<std::string>& program,
                         OpenCompletion done) {
  open_target(target, program, std::move(done));
}

}  // namespace zk::host
