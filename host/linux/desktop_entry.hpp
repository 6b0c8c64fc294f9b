#pragma once
// The desktop entry that makes the running executable the user's handler of the
// application's link schemes.

#include <span>
#include <string>
#include <string_view>

namespace zk::host {

namespace desktop_entry {

// The Exec command that starts `executable` with one link: the path as one double-quoted
// argument (with '"', '`', '$' and '\' escaped by a backslash and "%" doubled, as the Desktop
// Entry Specification asks), then " %u". A path holding "%" is started through /usr/bin/env,
// since GLib checks that the program exists before it expands "%%". This is the command
// before the file's value escaping.
std::string exec_command(std::string_view executable);

// Escapes a string value for a desktop entry file ("\\", "\n", "\t", "\r", leading "\s").
std::string escape_value(std::string_view value);

// The whole desktop entry text of the scheme handler.
std::string handler_entry(std::string_view display_name, std::string_view executable,
                          std::span<const std::string> schemes);

}  // namespace desktop_entry

}  // namespace zk::host
