// The desktop services of the first instance, exported for the host's forwarding functions.
#include "desktop_services.hpp"

extern "C" __attribute__((visibility("default"))) const zk::host::desktop::Services*
zk_desktop_services() {
  static constexpr zk::host::desktop::Services table{
      &zk::host::desktop::open_target,
      &zk::host::desktop::show_items_in_folders,
      &zk::host::desktop::make_scheme_registrar,
  };
  return &table;
}
