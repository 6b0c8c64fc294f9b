#pragma once
// Pages of our own in place of what the web engine shows when the page cannot be shown: a
// failed load of the dashboard (no network, server down or failing, no answer in time, a
// refused certificate) and a web process that keeps dying. Both are shown from the
// application's local origin, in the window's look, with a way back to the dashboard page;
// never a way past a certificate error. A failed load is tried again by itself, at growing
// intervals, and names its reason in one stderr line when a series of failures begins.

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/page_notices.hpp"

namespace zk::host {

class PageNotices {
 public:
  PageNotices() = default;
  PageNotices(const PageNotices&) = delete;
  PageNotices& operator=(const PageNotices&) = delete;
  ~PageNotices();

  // Watches `view`: a web process that dies is reloaded when `may_reload` says so, else our
  // notice shows (the host says no to a death too soon after the last). A top-level response of a
  // failing server (500, 502, 503, 504) and a top-level load without a document after `load_limit`
  // show our failed-load page. Notices are shown on `local_scheme`, the scheme of the application's
  // own local origin. Connect it after the window's own "load-failed" handler.
  void attach(WebKitWebView* view, const std::string& local_scheme,
              std::chrono::milliseconds load_limit, std::function<bool()> may_reload);

  // Shows our page for a failed top-level load of `uri`; always handles it (returns TRUE).
  gboolean show_failed_load(WebKitWebView* view, const char* uri, const GError* error);
  gboolean show_certificate_error(WebKitWebView* view, const char* uri);
  // Shows our page for a navigation to `uri` that was refused because the part of the
  // application that decides where pages may go is not running in the page's process.
  void show_unguarded(WebKitWebView* view, const char* uri);
  // The request of the view's top-level load (or of a redirect hop) goes out to `uri` now.
  void request_sent(WebKitWebView* view, const std::string& uri);

 private:
  struct State;
  void show(WebKitWebView* view, const notices::Notice& notice, const std::string& address);
  // Our failed-load page for `uri`, its stderr line when a series begins; tried again later.
  void show_failed(WebKitWebView* view, const std::string& uri, const notices::Failed& failed);
  void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason);
  void on_network_changed(gboolean available);
  static void retry(WebKitWebView* view, State& state);

  std::string local_scheme_;
  std::chrono::milliseconds load_limit_{};
  GNetworkMonitor* monitor_ = nullptr;
  gulong monitor_handler_ = 0;

 public:
  std::vector<WebKitWebView*> views_;  // weak: each leaves the list when it goes
};

}  // namespace zk::host
