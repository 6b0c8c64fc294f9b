#pragma once
// An application object on the in-memory backend, built as the shell builds its own.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "access/access_table.hpp"
#include "fake_backend.hpp"
#include "host/app.hpp"
#include "host/platform.hpp"

namespace zk::host::testing {

// The local origin of this platform's own pages, and a remote dashboard page.
inline const std::string kLocalOrigin =
    native_platform().origin.local_scheme + "://" + native_platform().origin.local_host;
inline constexpr const char* kDashboardPage = "https://dash.example.com/orders";

// A service that writes what happens to it into a shared journal.
class JournalService final : public Service {
 public:
  JournalService(std::string name, std::vector<std::string> scripts,
                 std::shared_ptr<std::vector<std::string>> journal)
      : name_(std::move(name)), scripts_(std::move(scripts)), journal_(std::move(journal)) {}
  std::string_view name() const override { return name_; }
  Result<void> start(App&, const nlohmann::json*) override {
    journal_->push_back("start " + name_);
    return {};
  }
  void on_ready(App&) override { journal_->push_back("ready " + name_); }
  void on_exit(App&) override { journal_->push_back("exit " + name_); }
  std::vector<std::string> page_scripts(const App&) const override { return scripts_; }

 private:
  std::string name_;
  std::vector<std::string> scripts_;
  std::shared_ptr<std::vector<std::string>> journal_;
};

struct HarnessOptions {
  std::vector<std::unique_ptr<Service>> services;
  SetupStep setup;
  access::TableData table;
  std::chrono::milliseconds window_creation_limit = std::chrono::seconds(5);
  // The platform the application runs on; its event loop and GUI are the in-memory ones.
  Platform platform = native_platform();
};

struct Harness {
  FakeLoop* loop = nullptr;  // owned by the application
  FakeGui* gui = nullptr;    // owned by the application
  std::unique_ptr<App> app;

  // Creates a window through the builder, as the setup step does.
  Result<std::shared_ptr<Window>> open(const std::string& label,
                                       std::vector<std::string> own_scripts = {});
};

Harness make_harness(HarnessOptions options = {});

}  // namespace zk::host::testing
