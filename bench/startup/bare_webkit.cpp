// The reference for the start-up benchmark: the least a WebKitGTK program does to show one
// page in a window, set up the way the shell sets up its engine (a profile folder with a
// persistent data manager and SQLite cookie storage, one trusted certificate for one host),
// so that the comparison is between the shell and the engine alone.
//
// usage: bare_webkit <page url> <profile name> <trusted host> <certificate PEM file>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "bare_window.hpp"

namespace glib = zk::host::glib;

namespace {

std::string xdg_folder(const char* variable, const char* fallback_under_home) {
  const char* value = g_getenv(variable);
  if (value && *value) return value;
  return std::string(g_get_home_dir()) + "/" + fallback_under_home;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: bare_webkit <page url> <profile name> <trusted host> <certificate PEM>\n",
               stderr);
    return 2;
  }
  const std::string url = argv[1];
  const std::string data_dir = xdg_folder("XDG_DATA_HOME", ".local/share") + "/" + argv[2];
  const std::string cache_dir = xdg_folder("XDG_CACHE_HOME", ".cache") + "/" + argv[2];
  const std::string cookies = data_dir + "/cookies.sqlite";

  // Like the shell: the toolkit never sees the command line.
  gtk_init(nullptr, nullptr);
  for (const std::string& dir : {data_dir, cache_dir}) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
      std::fprintf(stderr, "cannot create %s\n", dir.c_str());
      return 1;
    }
  }

  auto manager = glib::Object<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  auto context = glib::Object<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));

  if (!zk::bench::trust_certificate(context.get(), argv[4], argv[3])) return 1;
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get()));
  return zk::bench::show_and_run(view, "Bare WebKit", url.c_str());
}
