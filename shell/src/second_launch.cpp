/*
 * Raises the existing window in three separate steps; a failed one does not stop the next.
 */
#include "second_launch.hpp"

#include "host/app.hpp"

namespace zk::shell {

void second_launch(host::App& app, const std::vector<std::string>&, const std::string&) {
  auto window = app.window("main");
  if (window == nullptr) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace zk::shell
