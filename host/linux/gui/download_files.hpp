#pragma once
// Where a download's bytes go on disk: a safe file name from what the server suggested, a
// temporary file beside the final one, and the move into place that never replaces a file.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zk::host::downloads {

// A file name that stays inside the folder it is put in: only the last path component of
// `suggested` is kept (both '/' and '\\' separate), control characters become '_', leading
// dots and spaces are dropped (no hidden files, never "." or ".."), invalid UTF-8 is
// repaired, and the result fits the file system's 255-byte name limit with its extension
// kept. An empty result becomes "download".
std::string safe_file_name(std::string_view suggested);

// The n-th alternative to `name` when a file of that name exists: "orders.csv" becomes
// "orders (1).csv", "archive" becomes "archive (1)". n == 0 gives `name` itself.
std::string numbered_name(const std::string& name, unsigned n);

// Creates a new, empty, private temporary file in `folder` (made when missing) and returns
// its path. The name starts with a dot, so a half-written download is never mistaken for a
// finished one.
Result<std::string> create_temporary(const std::string& folder);

// Moves the finished `temporary` into `folder` as `name`, or as the first numbered name that
// does not exist yet; an existing file is never replaced. Returns the final path.
Result<std::string> move_into_place(const std::string& temporary, const std::string& folder,
                                    const std::string& name);

}  // namespace zk::host::downloads
