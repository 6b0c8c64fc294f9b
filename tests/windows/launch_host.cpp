// Test program: a first instance without a window. It builds the application object from the
// host library with the shell's three services (the single-instance service with the shell's
// SecondLaunchHandler) and runs the event loop; its setup step registers the link schemes and
// listens for links as the shell's does, but opens no window (no web engine runtime exists
// under Wine). What the services deliver is printed as JSON lines on standard output:
//   {"ready": true}                              the setup step has run
//   {"hand_off": {"cwd": ..., "args": [...]}}    a later launch handed over
//   {"deep_link": <payload>}                     a link reached the router's event
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/build_context.hpp"
#include "host/app.hpp"
#include "host/backend.hpp"
#include "host/deep_link_service.hpp"
#include "host/opener_service.hpp"
#include "host/platform.hpp"
#include "host/single_instance_service.hpp"
#include "second_launch.hpp"
#include "win32.hpp"

namespace zk::host {
namespace {

// This program's window host has no windows: it stands in for the platform's GUI backend,
// and every window request fails, so nothing here can pass for the real window.
Result<std::unique_ptr<GuiBackend>> no_windows() {
  class NoWindows final : public GuiBackend {
   public:
    Result<void> init(GuiHost&, const GuiOptions&) override { return {}; }
    std::string engine_version() const override { return {}; }
    void create_window(const WindowSpec&, PageStartScripts, WindowCreated done) override {
      done(fail("the launch test host opens no windows"));
    }
  };
  return std::unique_ptr<GuiBackend>(std::make_unique<NoWindows>());
}

}  // namespace
}  // namespace zk::host

namespace {

void print_line(const nlohmann::json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

}  // namespace

int wmain() {
  zk::host::Platform platform = zk::host::native_platform();
  platform.prepare_thread("main");
  platform.gui = zk::host::no_windows;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(zk::host::win32::to_utf8_lossy(argv[i]));
  ::LocalFree(argv);

  auto builder = zk::host::AppBuilder::create(std::move(args));
  if (!builder) return 2;
  builder->add_service(std::make_unique<zk::host::OpenerService>())
      .add_service(std::make_unique<zk::host::DeepLinkService>())
      .add_service(std::make_unique<zk::host::SingleInstanceService>(
          [](zk::host::App& app, std::vector<std::string> launch_args, std::string cwd) {
            print_line({{"hand_off", {{"cwd", cwd}, {"args", launch_args}}}});
            zk::shell::second_launch(app, std::move(launch_args), std::move(cwd));
          }))
      .on_setup([](zk::host::App& app) -> zk::Result<void> {
        (void)app.service<zk::host::DeepLinkService>()->register_all();
        auto listening = app.events().listen("deep-link://new-url", [](std::string_view json) {
          print_line({{"deep_link", nlohmann::json::parse(json)}});
        });
        if (!listening) return std::unexpected(listening.error());
        print_line({{"ready", true}});
        return {};
      })
      .backends({.platform = std::move(platform)});
  auto context = zk::config::build_context();
  if (!context) return 2;
  auto ran = std::move(*builder).run(std::move(*context));
  std::fprintf(stderr, "launch host: %s\n", ran.error().message.c_str());
  return 1;
}
