#pragma once
// Updates on Windows: the update check's transport (GETs through WinHTTP, with the system's
// proxy settings and certificate store, each on a thread of its own so that a slow server never
// holds the window; the end of each request and the timers come back to the thread that made
// the transport through a message window of its own), and the start of a verified installer.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "update/checker.hpp"

namespace zk::host {

// On the event loop's thread. `agent_version` goes into the User-Agent.
// `trusted_host`/`trusted_pem`: development variants only, their one certificate for their
// one host (any other certificate must chain to the system's roots).
Result<std::unique_ptr<update::Transport>> make_winhttp_transport(
    const std::string& agent_version, const std::optional<std::string>& trusted_host,
    const std::optional<std::string>& trusted_pem);

// Starts the verified installer for an update run: silent, it waits until this shell has
// quit, installs over this installation and, unless `start_after` is false, starts the new
// version.
Result<void> start_update_installer(const std::filesystem::path& installer, bool start_after);

}  // namespace zk::host
