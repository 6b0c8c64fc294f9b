/*
 * Looks up a service's JSON section in place; callers borrow the pointer.
 */
#include "config/shell_config.hpp"

namespace zk::config {

const nlohmann::json* ShellConfig::service_section(std::string_view name) const {
  auto it = service_sections.find(name);
  return it == service_sections.end() ? nullptr : &it->second;
}

}  // namespace zk::config
