#pragma once
// Pages of our own in place of what the web engine shows when the page cannot be shown: a
// failed load of the dashboard (no network, server down, a refused certificate) and a web
// process that keeps dying. Both are shown from the application's local origin, in the
// window's look, with a way back to the dashboard page; never a way past a certificate error.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace zk::host {

class PageNotices {
 public:
  PageNotices() = default;
  PageNotices(const PageNotices&) = delete;
  PageNotices& operator=(const PageNotices&) = delete;
  ~PageNotices();

  // Watches `view`: a web process that dies is reloaded once; a second death within a
  // minute shows our notice. Notices are shown on `local_scheme`, the scheme of the
  // application's own local origin.
  void attach(WebKitWebView* view, const std::string& local_scheme);

  // Shows our page for a failed top-level load of `uri`; always handles it (returns TRUE).
  gboolean show_failed_load(WebKitWebView* view, const char* uri, const GError* error);
  gboolean show_certificate_error(WebKitWebView* view, const char* uri);
  // Shows our page for a navigation to `uri` that was refused because the part of the
  // application that decides where pages may go is not running in the page's process.
  void show_unguarded(WebKitWebView* view, const char* uri);

 private:
  struct State;
  void show(WebKitWebView* view, const std::string& title, const std::string& message,
            const std::string& address, const std::string& action_label);
  void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason);
  void on_network_changed(gboolean available);

  std::string local_scheme_;
  GNetworkMonitor* monitor_ = nullptr;
  gulong monitor_handler_ = 0;

 public:
  std::vector<WebKitWebView*> views_;  // weak: each leaves the list when it goes
};

}  // namespace zk::host
