#pragma once
// The desktop's services that only a first instance uses (opening targets with their
// handlers, showing files in the file manager, registering the link schemes): GIO, which a
// later launch must not pay for loading. They are compiled into the GUI module, which
// exports them as one table; the backend's functions of the same names forward to it
// (host/native_parts.hpp).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/platform.hpp"

namespace zk::host::desktop {

void open_target(const std::string& target, const std::optional<std::string>& program,
                 OpenCompletion done);
void show_items_in_folders(std::vector<RevealFolder> folders, OpenCompletion done);
std::unique_ptr<SchemeRegistrar> make_scheme_registrar(SchemeRegistrarOptions options);

// What the GUI module exports under kServicesSymbol.
struct Services {
  decltype(&desktop::open_target) open;
  decltype(&desktop::show_items_in_folders) show_items;
  decltype(&desktop::make_scheme_registrar) make_registrar;
};
inline constexpr const char* kServicesSymbol = "zk_desktop_services";

}  // namespace zk::host::desktop
