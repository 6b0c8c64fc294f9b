#pragma once
// The opener service: hands URLs and paths to the desktop (default browser, registered
// handlers, the file manager) or to a named program.

#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "host/service.hpp"

namespace zk::host {

// Receives the outcome of one open_target call, exactly once: at once when it is known at
// once, otherwise later on the event loop's thread. An error carries the system's text.
using OpenCompletion = std::function<void(Result<void>)>;

// Opens `target` (a URL or a file-system path). With no program: an existing directory is
// shown in the file manager (or, failing that, opened), anything else goes to the desktop's
// default handler. With a program: the program is started with `target` as its one argument,
// never through a shell. Never blocks the event loop for long; call it on the loop's thread.
void open_target(const std::string& target, const std::optional<std::string>& program,
                 OpenCompletion done = {});

class OpenerService final : public Service {
 public:
  std::string_view name() const override { return "opener"; }
  Result<void> start(App& app, const nlohmann::json* section) override;
  // OpenTarget, for the application's callbacks and the opener's page commands.
  void open(const std::string& target, const std::optional<std::string>& program,
            OpenCompletion done = {});
};

}  // namespace zk::host
