#pragma once
// The Linux backend's parts of the platform record (native_platform in platform_linux.cpp).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "host/platform.hpp"

namespace zk::host::linux_backend {

// The GLib event loop.
Result<std::unique_ptr<EventLoop>> make_event_loop();
// Loads the GTK/WebKit module and makes its backend.
Result<std::unique_ptr<GuiBackend>> load_gui_backend();

// Opening targets and registering schemes: forwarded to the GTK/WebKit module's desktop
// services (desktop_services.hpp), which are loaded at their first use.
void open_target(const std::string& target, const std::optional<std::string>& program,
                 OpenCompletion done);
void show_items_in_folders(std::vector<RevealFolder> folders, OpenCompletion done);
std::unique_ptr<SchemeRegistrar> make_scheme_registrar(SchemeRegistrarOptions options);

// Thread naming, the stack-overflow report and big-stack threads (Platform has the contract).
void prepare_thread(const char* name);
Result<void> run_on_new_thread(std::size_t stack_bytes, const char* name,
                               std::function<void()> work);

}  // namespace zk::host::linux_backend
