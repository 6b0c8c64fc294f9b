#pragma once
// The update check on Linux (update/README.md): the update core's checker over libsoup (the
// system's proxy and CA store) and GLib's timers. The .deb goes to `<cache>/updates/`, and a
// verified one is announced in the window, whose notice hands it to the desktop's package
// installer. Never a dialog, never dpkg, never root.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "host/backend.hpp"
#include "update/checker.hpp"

namespace zk::host {

// `options.updates` must be set; its keys were checked when the shell was built.
Result<std::unique_ptr<update::Checker>> make_update_checker(const GuiOptions& options,
                                                             update::Checker::Announce announce);

// Shows, over `view`'s page, that `version` is ready, with "Install update", which hands
// `package` to the desktop's handler of Debian packages through the opener's desktop service
// (that handler asks the user for the right to install).
void show_update_notice(WebKitWebView* view, const std::string& version,
                        const std::filesystem::path& package);

}  // namespace zk::host
