#pragma once
// The GTK/WebKit module beside the executable: opened once, on first use, and kept for the
// life of the process.

#include "base/result.hpp"

namespace zk::host::gui_module {

// The address of an exported symbol of the module, loading the module first if needed.
Result<void*> symbol(const char* name);

}  // namespace zk::host::gui_module
