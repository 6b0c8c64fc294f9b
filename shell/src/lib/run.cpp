/*
 * Brings the shell up and stays in it until it ends. A builder collects the platform, the services
 * and the setup step; a worker thread then produces the configuration record, and the finished
 * application runs with it. A failure at any of these stages goes through fatal(), which prints
 * one line and gives exit status 1.
 */
#include "lib/run.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/build_context.hpp"
#include "host/app.hpp"
#include "host/deep_link_service.hpp"
#include "host/opener_service.hpp"
#include "host/platform.hpp"
#include "host/single_instance_service.hpp"
#include "lib/setup.hpp"
#include "second_launch.hpp"

namespace zk::shell {

namespace {
constexpr std::size_t kBuildContextStack = std::size_t{8} * 1024 * 1024;

int fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return 1;
}
}  // namespace

// The range stops at argv + argc, so the null pointer that ends argv is not read.
int run(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }

int run(std::vector<std::string> args) {
  host::Platform platform = host::native_platform();
  platform.prepare_thread("main");
  // Copied out here because platform is moved into the builder before the worker is started.
  const auto run_on_new_thread = platform.run_on_new_thread;

  auto builder = host::AppBuilder::create(std::move(args));
  if (!builder) {
    return fatal("error while running the Zelkora Merchant desktop app: " +
                 builder.error().message);
  }
  builder->add_service(std::make_unique<host::OpenerService>())
      .add_service(std::make_unique<host::DeepLinkService>())
      .add_service(std::make_unique<host::SingleInstanceService>(&second_launch))
      .on_setup(&setup)
      .backends({.platform = std::move(platform)});

  // The configuration record is built on its own thread with a generous stack; this thread
  // waits for it and takes the record over.
  std::optional<Result<config::BuildContext>> context;
  // The lambda fills context by reference, so context must outlive the worker.
  auto worker = run_on_new_thread(kBuildContextStack, "build-context",
                                  [&context] { context.emplace(config::build_context()); });
  if (!worker) return fatal("unable to create thread with 8MiB stack: " + worker.error().message);
  // The first star opens the optional; the test is on the Result inside.
  if (!*context) {
    return fatal("error while running the Zelkora Merchant desktop app: " +
                 context->error().message);
  }

  auto ran = std::move(*builder).run(std::move(**context));
  // run() returns only when building the application object failed.
  return fatal("error while running the Zelkora Merchant desktop app: " + ran.error().message);
}

}  // namespace zk::shell
