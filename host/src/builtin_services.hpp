#pragma once
#include <memory>
#include <vector>

#include "host/service.hpp"

namespace zk::host {
// The host's nine core services: app, event, image, menu, path, resources, tray, webview, window.
std::vector<std::unique_ptr<Service>> make_builtin_services();
}  // namespace zk::host
