#pragma once
// Services: named parts of the application that start with it, may answer page commands,
// contribute page-start scripts and run an exit step.

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/access_table.hpp"
#include "base/result.hpp"

namespace zk::host {

class App;

// One page command after the intake checks admitted it.
struct PageCall {
  std::string command;            // the command name within its service ("title")
  nlohmann::json args;            // the argument object (null when the page sent raw bytes)
  std::vector<std::uint8_t> raw;  // raw-byte payload, when the page sent bytes
  std::string window_label;
  std::string webview_label;
  // The token of the calling window's top-level document; events for its listeners carry it.
  std::string document;
  std::vector<access::CommandGrant> grants;
};

// A reply to the page: success with a JSON body, or failure with an error value.
struct PageReply {
  bool ok = true;
  nlohmann::json body;
  static PageReply success(nlohmann::json value = nullptr) { return {true, std::move(value)}; }
  static PageReply failure(std::string text) { return {false, std::move(text)}; }
};
using Responder = std::function<void(PageReply)>;

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Runs while the application object is built, in registration order, on the main thread.
  // `section` is the service's section of the configuration, or nullptr.
  virtual Result<void> start(App& app, const nlohmann::json* section) = 0;
  // Runs once the setup step has returned successfully.
  virtual void on_ready(App&) {}
  // Runs when the application exits (also before a hand-off ends the process).
  virtual void on_exit(App&) {}
  // Scripts this service adds to the start of every top-level document.
  virtual std::vector<std::string> page_scripts(const App&) const { return {}; }
  // Handles a page command; returns false when the service does not know the command (the
  // responder is then not called).
  virtual bool handle(App&, PageCall&, Responder&) { return false; }
};

}  // namespace zk::host
