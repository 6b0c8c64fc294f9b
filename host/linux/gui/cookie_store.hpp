#pragma once
// The file in which the web engine keeps cookies (and with them the merchant's sign-ins). A
// store that is not a database any more (garbled by a disk fault, say) would keep every cookie
// from being kept again, with nothing to show for it but the library's warnings: such a file,
// with its journal files, is moved aside before the engine opens it, so that the engine starts
// a new store, and one stderr line says so.
#include <string>

namespace zk::host {

// Checks the store at `path` (a missing or empty file is fine) and moves an unreadable one to
// `path` + ".unreadable" (replacing an earlier one). The stderr line it wrote, if any.
std::string set_aside_unreadable_cookie_store(const std::string& path);

}  // namespace zk::host
