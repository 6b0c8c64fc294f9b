#pragma once
// GLib's functions that the executable itself calls (the event loop, the hand-off socket's
// watches), taken from the library when first used: a later launch hands over before
// anything runs on a loop, and so never loads GLib. The GUI module links GLib itself and
// finds this same copy already loaded.

#include <glib-unix.h>
#include <glib.h>

namespace zk::host::glib_calls {

struct Calls {
  decltype(&g_main_loop_new) main_loop_new;
  decltype(&g_main_loop_run) main_loop_run;
  decltype(&g_main_loop_quit) main_loop_quit;
  decltype(&g_main_loop_unref) main_loop_unref;
  decltype(&g_main_context_default) main_context_default;
  decltype(&g_main_context_acquire) main_context_acquire;
  decltype(&g_main_context_iteration) main_context_iteration;
  decltype(&g_idle_add_full) idle_add_full;
  decltype(&g_timeout_add) timeout_add;
  decltype(&g_timeout_add_full) timeout_add_full;
  decltype(&g_source_remove) source_remove;
  decltype(&g_unix_fd_add) unix_fd_add;
};

// GLib's functions, the library loaded on the first call; nothing when it cannot be loaded.
const Calls* find();

// The same for code that cannot go on without GLib: a process that has none ends at once
// with a line on the standard error stream, as any failed start does.
const Calls& get();

}  // namespace zk::host::glib_calls
