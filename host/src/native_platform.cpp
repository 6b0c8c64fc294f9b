// The running platform's record: its backend's facts and folder functions, and the services
// every backend defines under the same names (host/native_parts.hpp).
#include "host/native_parts.hpp"
#include "host/platform.hpp"

namespace zk::host {

Platform native_platform() {
  Platform platform = native::platform_facts();
  platform.prepare_thread = native::prepare_thread;
  platform.run_on_new_thread = native::run_on_new_thread;
  platform.claim_instance = single_instance::claim_instance;
  platform.hand_off_log_path = single_instance::hand_off_log_path;
  platform.current_directory = single_instance::current_directory_text;
  platform.scheme_registrar = native::make_scheme_registrar;
  platform.open_target = native::open_target;
  platform.show_items = native::show_items_in_folders;
  platform.event_loop = native::make_event_loop;
  platform.gui = native::load_gui_backend;
  return platform;
}

}  // namespace zk::host
