#pragma once
// The Windows backend's parts of the platform record (native_platform in platform_win32.cpp).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "host/platform.hpp"

namespace zk::host {

// The thread's message loop.
Result<std::unique_ptr<EventLoop>> make_event_loop();
// The WebView2 window host.
Result<std::unique_ptr<GuiBackend>> load_gui_backend();

// ShellExecuteExW and the folder display.
void open_target(const std::string& target, const std::optional<std::string>& program,
                 OpenCompletion done);
void show_items_in_folders(std::vector<RevealFolder> folders, OpenCompletion done);
// The current user's "Software\Classes" keys.
std::unique_ptr<SchemeRegistrar> make_scheme_registrar(SchemeRegistrarOptions options);

namespace process {
// Thread naming, the stack-overflow report and big-stack threads (Platform has the contract).
void prepare_thread(const char* name);
Result<void> run_on_new_thread(std::size_t stack_bytes, const char* name,
                               std::function<void()> work);
}  // namespace process

namespace single_instance {
// The named mutex and the hand-off window (Platform has the contract).
Result<Claim> claim_instance(const std::string& identifier, std::uint32_t kind,
                             std::string_view data, RecordHandler on_record,
                             const Timing& timing = {});
Result<std::string> hand_off_log_path(const std::string& identifier);
std::string current_directory_text();
}  // namespace single_instance

}  // namespace zk::host
