/*
 * Fills one table with the addresses of GLib functions looked up in the shared library, once per
 * process, and gives out that same table on later calls. find() answers with null when the table
 * could not be filled, and get() turns that null into the end of the process.
 */
#include "glib_calls.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/late_library.hpp"

namespace zk::host::glib_calls {

const Calls* find() {
  static const Calls* const calls = []() -> const Calls* {
    void* library = late_library::open("libglib-2.0.so.0");
    static Calls found{};
    using late_library::find;
    // One missing symbol fails the whole table, so a non-null result means that each entry can be
    // called. The failure is kept too: later calls get null without another attempt.
    if (library == nullptr || !find(library, "g_main_loop_new", found.main_loop_new) ||
        !find(library, "g_main_loop_run", found.main_loop_run) ||
        !find(library, "g_main_loop_quit", found.main_loop_quit) ||
        !find(library, "g_main_loop_unref", found.main_loop_unref) ||
        !find(library, "g_main_context_default", found.main_context_default) ||
        !find(library, "g_main_context_acquire", found.main_context_acquire) ||
        !find(library, "g_main_context_iteration", found.main_context_iteration) ||
        !find(library, "g_idle_add_full", found.idle_add_full) ||
        !find(library, "g_timeout_add", found.timeout_add) ||
        !find(library, "g_timeout_add_full", found.timeout_add_full) ||
        !find(library, "g_source_remove", found.source_remove) ||
        !find(library, "g_unix_fd_add", found.unix_fd_add)) {
      return nullptr;
    }
    return &found;
  }();
  return calls;
}

const Calls& get() {
  const Calls* calls = find();
  if (calls == nullptr) {
    std::fputs("cannot load GLib (libglib-2.0.so.0)\n", stderr);
    std::exit(1);
  }
  return *calls;
}

}  // namespace zk::host::glib_calls
