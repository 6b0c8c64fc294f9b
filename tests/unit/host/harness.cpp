/*
 * Builds an App on an in-memory event loop and GUI for tests and opens windows on it. make_harness
 * moves the options into an AppBuilder and replaces the platform's two factories with ones that
 * make fakes. The App's side owns the fakes, while the Harness keeps plain pointers to them, valid
 * only as long as their owner lives. If creating or building fails, the test is marked failed and
 * app stays null, so callers must check it before open, which dereferences it.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

#include "config/build_context.hpp"

namespace zk::host::testing {

Harness make_harness(HarnessOptions options) {
  Harness h;
  auto builder = AppBuilder::create({"zelkora-merchant-test"});
  EXPECT_TRUE(builder.has_value()) << (builder ? "" : builder.error().message);
  if (!builder) return h;
  for (auto& service : options.services) builder->add_service(std::move(service));
  if (options.setup) builder->on_setup(std::move(options.setup));
  Backends backends{.platform = std::move(options.platform)};
  // Both factories write into the local h, so they have to run before make_harness returns.
  backends.platform.event_loop = [&h]() -> Result<std::unique_ptr<EventLoop>> {
    auto loop = std::make_unique<FakeLoop>();
    h.loop = loop.get();
    return loop;
  };
  backends.platform.gui = [&h]() -> Result<std::unique_ptr<GuiBackend>> {
    // The fake GUI works on the fake loop, so the loop's factory must have run first.
    auto gui = std::make_unique<FakeGui>(*h.loop);
    h.gui = gui.get();
    return gui;
  };
  backends.window_creation_limit = options.window_creation_limit;
  builder->backends(std::move(backends));
  config::BuildContext context;
  context.config.identifier = "com.example.seamtest";
  context.access = access::AccessTable(std::move(options.table));
  auto app = std::move(*builder).build(std::move(context));
  EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().message);
  if (app) h.app = std::move(*app);
  return h;
}

Result<std::shared_ptr<Window>> Harness::open(const std::string& label,
                                              std::vector<std::string> own_scripts) {
  // A page address that does not parse comes back as the Result's error, before any window is
  // begun.
  auto page = url::parse(kDashboardPage);
  if (!page) return std::unexpected(page.error());
  WindowBuilder builder(*app, label, *page);
  builder.title("Orders");
  for (auto& s : own_scripts) builder.page_start_script(std::move(s));
  return builder.build();
}

}  // namespace zk::host::testing
