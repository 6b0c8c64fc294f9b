#pragma once
// The deep-link service: the application's custom URL schemes, the link a launch was started
// with, and the link event "deep-link://new-url" that carries links to the router.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "base/url.hpp"
#include "host/platform.hpp"
#include "host/service.hpp"

namespace zk::host {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The schemes of the service's configuration section: "desktop" is one protocol object or a
// list of them, each with a list "schemes" (the keys "domains", "name", "role" and, at the
// top, "mobile" are accepted and not used). No section gives no schemes; a section of another
// shape is an error.
Result<std::vector<std::string>> parse_scheme_list(const nlohmann::json* section);

// The start-up examination of a launch's arguments (program path first): only a lone
// argument is examined; it is a link when it parses as a URL whose scheme is in `schemes`.
std::optional<url::Url> examine_launch_args(std::span<const std::string> args,
                                            std::span<const std::string> schemes);

// The link event's payload: a JSON array of the links' serializations.
nlohmann::json links_payload(std::span<const url::Url> links);

class DeepLinkService final : public Service {
 public:
  DeepLinkService() = default;
  // The service on its own, without an application (its tests): this registrar instead of
  // the platform's.
  explicit DeepLinkService(std::unique_ptr<SchemeRegistrar> registrar);
  ~DeepLinkService() override;

  std::string_view name() const override { return "deep-link"; }
  Result<void> start(App& app, const nlohmann::json* section) override;
  void on_ready(App& app) override;
  void on_exit(App& app) override;
  bool handle(App& app, PageCall& call, Responder& respond) override;
  // The page commands, which need nothing of the application object.
  bool handle_call(PageCall& call, Responder& respond);

  // Registers every scheme of the configuration, in order; stops at the first failure.
  Result<void> register_all();
  // The same on a thread of its own, whose outcome nobody reads: it returns at once, so that
  // the window need not wait for the desktop's files to be written. Every other use of the
  // registrar (the page commands, the service's end) waits for that thread first. Runs
  // register_all() here when no thread can be started.
  void start_register_all();
  Result<void> register_scheme(std::string_view scheme);
  Result<void> unregister_scheme(std::string_view scheme);
  Result<bool> is_registered(std::string_view scheme);

  // The links found at start (empty when none).
  std::vector<url::Url> current_links() const;
  // "get_current": JSON null when no link was found at start, else the array of links.
  nlohmann::json current_links_json() const;

  // Arguments handed over by a later launch (program path first): examined like the
  // arguments at start; a link among them is emitted once the application is ready.
  void take_handed_over(App& app, std::span<const std::string> args);

  // Start-up without an App, for tests: examines `args` and records the link.
  Result<void> configure(const nlohmann::json* section, std::span<const std::string> args);
  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  void emit_links(App& app, std::span<const url::Url> links);
  Result<void> register_each();
  // One scheme, checked and registered, without waiting for start_register_all()'s thread.
  Result<void> register_now(std::string_view scheme);
  // Waits for start_register_all()'s thread; called on the thread that started it.
  void await_registration();

  std::vector<std::string> schemes_;
  std::unique_ptr<SchemeRegistrar> registrar_;
  std::thread registering_;   // start_register_all()'s, until it is awaited
  mutable std::mutex mutex_;  // guards current_links_, pending_ and ready_
  std::vector<url::Url> current_links_;
  std::vector<url::Url> pending_;  // handed-over links that came before the application was ready
  bool ready_ = false;
};

}  // namespace zk::host
