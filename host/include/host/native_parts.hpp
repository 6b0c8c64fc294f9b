#pragma once
// What every backend defines for the platform record: declared here once, defined by exactly
// one backend in each build. The core assembles the record from them (native_platform); the
// record (host/platform.hpp) holds the contracts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "host/platform.hpp"

namespace zk::host::native {

// The record's facts and folder functions of the platform (its local origin and bridge, path
// separator, known folders, path patterns, private engine runtime); the core adds the
// services declared below.
Platform platform_facts();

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

namespace zk::host::single_instance {

// The single-instance parts: the claim of the instance named `identifier` (or the hand-off to
// the instance that holds it), the development variants' hand-off log, the working directory
// as text.
Result<Claim> claim_instance(const std::string& identifier, std::uint32_t kind,
                             std::string_view data, RecordHandler on_record,
                             const Timing& timing = {});
Result<std::string> hand_off_log_path(const std::string& identifier);
std::string current_directory_text();

}  // namespace zk::host::single_instance
