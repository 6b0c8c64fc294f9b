#pragma once
// The page's zoom, kept in the profile between runs as the Linux window keeps it: a file that
// holds the factor as one line of text ("1.25"). The engine itself changes the zoom for the
// user (Ctrl with plus, minus, 0 or the wheel); the host gives the kept factor back at start.
#include <optional>
#include <string>

#include "engine_abi.hpp"

namespace zk::host::webview2 {

// The factor kept in `file` (UTF-8 path); nothing when the file is missing or does not hold
// one factor within the engine's range.
std::optional<double> load_zoom(const std::string& file);

// Keeps `factor` in `file` (written beside it and renamed, so a crash leaves the old factor).
bool save_zoom(const std::string& file, double factor);

// Gives `controller` the factor kept in `file`, and keeps each later change there.
void keep_zoom(abi::Controller* controller, const std::string& file);

}  // namespace zk::host::webview2
