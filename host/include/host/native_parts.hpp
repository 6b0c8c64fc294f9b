#pragma once
// The services every backend defines for its platform record (native_platform in its
// platform file fills the record with them): declared here once, defined by exactly one
// backend in each build. The record (host/platform.hpp) holds the contracts.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "host/platform.hpp"

namespace zk::host::native {

// The platform's event loop on the calling thread.
Result<std::unique_ptr<EventLoop>> make_event_loop();
// The window host of the platform's web engine.
Result<std::unique_ptr<GuiBackend>> load_gui_backend();

// Opening targets with their handlers, showing files in the file manager and registering
// link schemes for the current user.
void open_target(const std::string& target, const std::optional<std::string>& program,
                 OpenCompletion done);
void show_items_in_folders(std::vector<RevealFolder> folders, OpenCompletion done);
std::unique_ptr<SchemeRegistrar> make_scheme_registrar(SchemeRegistrarOptions options);

// Thread naming, the stack-overflow report and big-stack threads.
void prepare_thread(const char* name);
Result<void> run_on_new_thread(std::size_t stack_bytes, const char* name,
                               std::function<void()> work);

}  // namespace zk::host::native
