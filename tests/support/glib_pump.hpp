#pragma once
// Running the default GLib main context from a test until something has happened.
#include <chrono>
#include <functional>

namespace zk::test {

// Pumps the default main context (one iteration that does not block, then `pause`) until
// `done` holds; false when it did not happen within `limit`. A test file names its own pace:
//   constexpr test::GlibPump pump_until{20s, 5ms};
//   ASSERT_TRUE(pump_until([&] { return fs::exists(out); })) << "the handler did not run";
struct GlibPump {
  std::chrono::milliseconds limit;
  std::chrono::milliseconds pause;

  bool operator()(const std::function<bool()>& done) const;
};

}  // namespace zk::test
