/*
 * Steps the default GLib context without blocking, testing done() before each step, so a condition
 * that already holds returns true at once.
 */
#include "glib_pump.hpp"

#include <glib.h>

#include <thread>

namespace zk::test {

bool GlibPump::operator()(const std::function<bool()>& done) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace zk::test
