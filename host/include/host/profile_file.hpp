#pragma once
// Small files the host keeps in the profile folder (the window's place, the zoom, the answers
// to permission prompts): named by UTF-8 paths, read within a size limit, replaced whole.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zk::host::profile_file {

// The path named by the UTF-8 text `file`, whatever the system's code page.
std::filesystem::path path_of(const std::string& file);

// The whole of `file`; nothing when it is missing, cannot be read or holds more than `limit`
// bytes (a file that large is not ours).
std::optional<std::string> read(const std::string& file, std::size_t limit);

// Replaces `file` with `text`: written beside it and renamed over it, so that a crash leaves
// the old file. False when that failed; nothing is left beside it then.
bool replace(const std::string& file, std::string_view text);

}  // namespace zk::host::profile_file
