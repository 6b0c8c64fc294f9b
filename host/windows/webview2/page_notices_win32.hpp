#pragma once
// The window's own pages in place of the engine's (host/page_notices.hpp has their words and
// rules): a failed top-level load of the dashboard (a network failure, a failing server's
// 500/502/503/504, no document within the load limit, a refused certificate) and a page
// process that failed again too soon after its reload. The notice is loaded from the
// application's local origin under a path that changes with each notice and is served only
// while that notice is the window's; its button goes back to the address. A failed load is
// tried again by itself on the notices' schedule (a timer of the window), a refused
// certificate only when the user asks.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine_abi.hpp"
#include "host/page_notices.hpp"

namespace zk::host::webview2 {

// What the notices do to the window's web view.
struct NoticeActions {
  std::function<void(const std::string& url)> navigate;  // loads a top-level address
  std::function<void()> stop;                            // stops the running load
};

// The failure a navigation's end stands for, from what the engine reported of it; nothing when
// it brought a page, or when it was only cancelled (the page went elsewhere, or was refused).
std::optional<notices::Failed> navigation_failure(bool success, abi::WebErrorStatus status,
                                                  int http_status);

// Why the page's process failed, in the notices' terms: what the engine tells of it where the
// runtime says more than the kind of failure.
notices::PageStop page_stop(abi::ProcessFailedArgs* args, abi::ProcessFailedKind kind);

class WindowNotices {
 public:
  // `local_origin`: the application's own origin ("https://zelkora.localhost").
  WindowNotices(std::string local_origin, std::chrono::milliseconds load_limit,
                NoticeActions actions);
  WindowNotices(const WindowNotices&) = delete;
  WindowNotices& operator=(const WindowNotices&) = delete;
  ~WindowNotices();

  // The window whose timers drive the load limit and the attempts.
  void attach(HWND window) { window_ = window; }

  // A top-level navigation (or a redirect hop of one) starts. True when it is the load of our
  // own notice, which is not the host's to decide.
  bool navigation_starting(const std::string& uri, std::uint64_t id, bool redirected);
  // The host refused the navigation that just started.
  void navigation_refused();
  // A document of navigation `id` arrives; the engine's own error page is none of the
  // dashboard's.
  void content_loading(std::uint64_t id, bool error_page);
  // Navigation `id` ended. True when it was a load of the dashboard that failed before a
  // document of its own arrived.
  bool navigation_completed(std::uint64_t id, bool success, abi::WebErrorStatus status,
                            int http_status);
  // Where the last load of a page went (its last hop).
  const std::string& requested() const { return requested_; }
  // The engine refused a request to `uri` for its certificate.
  void certificate_refused(const std::string& uri);
  // The page's process failed: where the window was going, that is the address of a page
  // load that had brought no document of its own yet (a link's page, say); empty when there was
  // none. That load is no longer followed: its end, which the failure brings, is no failed load
  // of the window's.
  std::string page_process_failed();
  // The page's process failed again too soon: it stays stopped, our notice says why and its
  // button goes to `going` (page_process_failed's answer), or to the last page when empty.
  void page_stopped(notices::PageStop why, const std::string& going);

  // The network changed: a failed load waiting for its next attempt is tried at once.
  void network_changed();

  // WM_TIMER; true when the timer was one of the notices'.
  bool on_timer(UINT_PTR id);
  // The notice page, when `path` (of a request to the local origin) is the current notice's.
  std::optional<std::string> page_for(const std::string& path) const;

 private:
  void show(const notices::Notice& notice, const std::string& address);
  void show_failed(const std::string& uri, const notices::Failed& failed);
  void retry();
  void start_timer(UINT_PTR id, std::chrono::milliseconds after);
  void stop_timer(UINT_PTR id);

  std::string local_origin_;
  std::chrono::milliseconds load_limit_;
  NoticeActions actions_;
  HWND window_ = nullptr;

  std::uint64_t page_navigation_ = 0;  // the running load of a page (not a notice)
  bool page_document_ = false;         // it brought a document of its own
  std::string requested_;              // where its last hop went
  std::string certificate_refused_;    // its address, when its certificate was refused
  std::string page_uri_;               // the last page that arrived

  std::string notice_path_;              // the current notice's path; empty when none shows
  std::string notice_page_;              // its page
  bool notice_expected_ = false;         // its navigation has not started yet
  std::uint64_t notice_navigation_ = 0;  // its navigation
  unsigned notices_shown_ = 0;

  std::string retry_uri_;  // while a failed-load notice shows: what to load again
  notices::RetrySeries series_;
};

}  // namespace zk::host::webview2
