#include "page_notices_gtk.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/page_notices.hpp"

namespace zk::host {

namespace {

// The kind of a failed load, as GLib's and the network's errors tell it.
notices::Failed describe(const GError* error) {
  using notices::LoadFailure;
  notices::Failed failed;
  failed.detail = error && error->message ? error->message : "";
  if (error && error->domain == G_RESOLVER_ERROR) {
    failed.kind = LoadFailure::kAddressNotFound;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE)) {
    failed.kind = LoadFailure::kUnreachable;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    failed.kind = LoadFailure::kTimedOut;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED) ||
             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE) ||
             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT)) {
    failed.kind = LoadFailure::kConnectionCutOff;
  }
  return failed;
}

notices::PageStop page_stop(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return notices::PageStop::kOverMemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return notices::PageStop::kStopped;
    case WEBKIT_WEB_PROCESS_CRASHED:
    default:
      return notices::PageStop::kCrashed;
  }
}

}  // namespace

struct PageNotices::State {
  PageNotices* owner;
  WebKitWebView* view;               // the view this state is data of
  std::string page_uri;              // the last page of the window that was not one of our notices
  std::string retry_uri;             // while a failed-load notice shows: the address to load again
  std::string requested;             // where the running load's last request went (the engine's own
                                     // address is the previous page's until the load commits)
  std::function<bool()> may_reload;  // asks the host whether a failed page is reloaded
  bool expect_notice = false;        // our notice is loading; its commit is not a page of its own
  guint refused_status = 0;          // a failing server's response we refused, until its load fails
  guint load_timer = 0;              // the running load's time limit, until it commits or ends
  guint retry_timer = 0;             // the next attempt of a failed load
  notices::RetrySeries series;       // failed loads since the last page that arrived

  State(PageNotices* o, WebKitWebView* v) : owner(o), view(v) {}
  ~State() {
    stop_load_timer();
    stop_retry_timer();
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  void stop_load_timer() {
    if (load_timer) g_source_remove(load_timer);
    load_timer = 0;
  }
  void stop_retry_timer() {
    if (retry_timer) g_source_remove(retry_timer);
    retry_timer = 0;
  }
};

namespace {
void forget_view(gpointer self, GObject* gone) {
  std::erase(static_cast<PageNotices*>(self)->views_, reinterpret_cast<WebKitWebView*>(gone));
}
}  // namespace

PageNotices::~PageNotices() {
  if (monitor_ && monitor_handler_) g_signal_handler_disconnect(monitor_, monitor_handler_);
  for (auto* view : views_) g_object_weak_unref(G_OBJECT(view), &forget_view, this);
}

void PageNotices::attach(WebKitWebView* view, const std::string& local_scheme,
                         std::chrono::milliseconds load_limit, std::function<bool()> may_reload) {
  local_scheme_ = local_scheme;
  load_limit_ = load_limit;
  auto* state = new State(this, view);
  state->may_reload = std::move(may_reload);
  g_object_set_data_full(
      G_OBJECT(view), "zk-page-notices", state, +[](gpointer p) { delete static_cast<State*>(p); });
  g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
        auto* s = static_cast<State*>(data);
        if (event == WEBKIT_LOAD_STARTED) {
          s->refused_status = 0;
          s->stop_load_timer();
          if (s->expect_notice) return;
          // A load that brings no document in time is given up: our page says so.
          const auto limit = static_cast<guint>(
              std::clamp<std::int64_t>(s->owner->load_limit_.count(), 1, std::int64_t{G_MAXUINT}));
          s->load_timer = g_timeout_add(
              limit,
              +[](gpointer p) -> gboolean {
                auto* st = static_cast<State*>(p);
                st->load_timer = 0;
                const char* shown = webkit_web_view_get_uri(st->view);
                const std::string uri = !st->requested.empty() ? st->requested : shown ? shown : "";
                notices::Failed failed;
                failed.kind = notices::LoadFailure::kNoAnswerInTime;
                failed.limit = st->owner->load_limit_;
                st->owner->show_failed(st->view, uri, failed);
                return G_SOURCE_REMOVE;
              },
              s);
          return;
        }
        // The guard may report a load's request before the engine reports its start: the
        // address is forgotten only once the load has ended or brought its document.
        if (event == WEBKIT_LOAD_FINISHED) {
          s->stop_load_timer();
          s->requested.clear();
        }
        if (event != WEBKIT_LOAD_COMMITTED) return;
        s->stop_load_timer();
        s->requested.clear();
        if (s->expect_notice) {
          s->expect_notice = false;
          return;
        }
        // A page arrived: nothing is tried again any more.
        s->retry_uri.clear();
        s->stop_retry_timer();
        s->series.page_arrived();
        const char* uri = webkit_web_view_get_uri(v);
        s->page_uri = uri ? uri : "";
      }),
      state);
  // A failing server's answer to a top-level load is not shown: it is refused here (before a
  // download could take it), and the load's failure shows our page instead.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                     if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                       return FALSE;
                     }
                     const guint status = webkit_uri_response_get_status_code(
                         webkit_response_policy_decision_get_response(response));
                     if (!notices::is_server_error(static_cast<int>(status))) return FALSE;
                     static_cast<State*>(data)->refused_status = status;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   state);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent, gchar* uri, GError* error,
                                  gpointer data) -> gboolean {
                     auto* s = static_cast<State*>(data);
                     if (s->refused_status == 0 || error->domain != WEBKIT_POLICY_ERROR) {
                       return FALSE;
                     }
                     notices::Failed failed;
                     failed.kind = notices::LoadFailure::kServerError;
                     failed.status = static_cast<int>(s->refused_status);
                     s->refused_status = 0;
                     s->owner->show_failed(v, uri ? uri : "", failed);
                     return TRUE;
                   }),
                   state);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer data) {
        static_cast<State*>(data)->owner->on_terminated(v, reason);
      }),
      state);
  if (!monitor_) {
    monitor_ = g_network_monitor_get_default();
    monitor_handler_ = g_signal_connect(
        monitor_, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean up, gpointer self) {
          static_cast<PageNotices*>(self)->on_network_changed(up);
        }),
        this);
  }
  views_.push_back(view);
  g_object_weak_ref(G_OBJECT(view), &forget_view, this);
}

void PageNotices::show(WebKitWebView* view, const notices::Notice& notice,
                       const std::string& address) {
  auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(view), "zk-page-notices"));
  if (!state) return;
  const std::string html = notices::notice_page(notice, address);
  state->expect_notice = true;
  const std::string notice_uri = local_scheme_ + "://localhost/";
  webkit_web_view_load_alternate_html(view, html.c_str(), notice_uri.c_str(), notice_uri.c_str());
}

gboolean PageNotices::show_failed_load(WebKitWebView* view, const char* uri, const GError* error) {
  show_failed(view, uri ? uri : "", describe(error));
  return TRUE;
}

void PageNotices::show_failed(WebKitWebView* view, const std::string& uri,
                              const notices::Failed& failed) {
  auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(view), "zk-page-notices"));
  if (!state) return;
  show(view, notices::failed_load_notice(failed), uri);
  state->retry_uri = uri;
  // One line when a series of failures begins; the attempts that follow add none.
  if (state->series.failed()) notices::report_failure(uri, notices::failure_reason(failed));
  state->stop_retry_timer();
  state->retry_timer = g_timeout_add_seconds(
      static_cast<guint>(state->series.delay().count()),
      +[](gpointer p) -> gboolean {
        auto* st = static_cast<State*>(p);
        st->retry_timer = 0;
        retry(st->view, *st);
        return G_SOURCE_REMOVE;
      },
      state);
}

void PageNotices::request_sent(WebKitWebView* view, const std::string& uri) {
  if (auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(view), "zk-page-notices"))) {
    state->requested = uri;
  }
}

void PageNotices::retry(WebKitWebView* view, State& state) {
  if (state.retry_uri.empty()) return;
  const std::string uri = state.retry_uri;
  state.retry_uri.clear();
  state.stop_retry_timer();
  webkit_web_view_load_uri(view, uri.c_str());
}

gboolean PageNotices::show_certificate_error(WebKitWebView* view, const char* uri) {
  // Not tried again by itself: only the user's "Try again" checks the certificate again.
  notices::Failed failed;
  failed.kind = notices::LoadFailure::kCertificate;
  show(view, notices::failed_load_notice(failed), uri ? uri : "");
  notices::report_failure(uri ? uri : "", notices::failure_reason(failed));
  return TRUE;
}

void PageNotices::show_unguarded(WebKitWebView* view, const char* uri) {
  show(view, notices::unguarded_notice(), uri ? uri : "");
}

void PageNotices::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
  auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(view), "zk-page-notices"));
  if (!state) return;
  // A load that had brought no document yet (a link's page, say) is where the window was
  // going: it is started again rather than the page before it, which a reload would bring.
  const char* active = webkit_web_view_get_uri(view);
  std::string going = !state->requested.empty() ? state->requested : active ? active : "";
  const bool web = going.starts_with("https://") || going.starts_with("http://");
  if (!web || going == state->page_uri) going.clear();
  if (!state->may_reload || state->may_reload()) {
    if (going.empty()) {
      webkit_web_view_reload(view);
    } else {
      webkit_web_view_load_uri(view, going.c_str());
    }
    return;
  }
  show(view, notices::stopped_notice(page_stop(reason)), going.empty() ? state->page_uri : going);
}

void PageNotices::on_network_changed(gboolean available) {
  if (!available) return;
  for (auto* view : views_) {
    auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(view), "zk-page-notices"));
    if (state) retry(view, *state);
  }
}

}  // namespace zk::host
