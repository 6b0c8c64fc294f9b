#include "page_notices_gtk.hpp"

#include <string_view>
#include <vector>

#include "glib_owner.hpp"

namespace zk::host {

namespace scripts {
extern const std::string_view window_notice_html;
}

namespace {

// A second death of the web process within this time shows our notice instead of reloading.
constexpr gint64 kRepeatedDeathUs = gint64{60} * G_USEC_PER_SEC;

std::string escape(const std::string& text) {
  return glib::Chars::adopt(g_markup_escape_text(text.c_str(), -1)).get();
}

void replace(std::string& text, std::string_view name, const std::string& value) {
  for (auto at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
}

// The failed load, in words a merchant understands.
std::string failure_message(const GError* error) {
  if (error && error->domain == G_RESOLVER_ERROR) {
    return "The dashboard's address could not be found. Check that this computer is connected "
           "to the internet.";
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE)) {
    return "The dashboard could not be reached. Check that this computer is connected to the "
           "internet; if it is, the dashboard may be down for a moment.";
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return "The dashboard took too long to answer. Check the internet connection and try again.";
  }
  return "The dashboard could not be loaded. Check that this computer is connected to the "
         "internet and try again.";
}

std::string termination_message(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "The dashboard page used more memory than it may and was stopped twice in a row.";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "The dashboard page was stopped twice in a row.";
    case WEBKIT_WEB_PROCESS_CRASHED:
    default:
      return "The dashboard page stopped unexpectedly twice in a row.";
  }
}

}  // namespace

struct PageNotices::State {
  PageNotices* owner;
  std::string page_uri;   // the last page of the window that was not one of our notices
  std::string retry_uri;  // while a failed-load notice shows: the address to load again
  gint64 last_death = 0;
  bool expect_notice = false;  // our notice is loading; its commit is not a page of its own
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

void PageNotices::attach(WebKitWebView* view, const std::string& local_scheme) {
  local_scheme_ = local_scheme;
  auto* state = new State{this, "", "", 0, false};
  g_object_set_data_full(
      G_OBJECT(view), "zk-page-notices", state, +[](gpointer p) { delete static_cast<State*>(p); });
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     auto* s = static_cast<State*>(data);
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     if (s->expect_notice) {
                       s->expect_notice = false;
                       return;
                     }
                     s->retry_uri.clear();
                     const char* uri = webkit_web_view_get_uri(v);
                     s->page_uri = uri ? uri : "";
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

void PageNotices::show(WebKitWebView* view, const std::string& title, const std::string& message,
                       const std::string& address, const std::string& action_label) {
  auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(view), "zk-page-notices"));
  if (!state) return;
  std::string html(scripts::window_notice_html);
  replace(html, "@TITLE@", escape(title));
  replace(html, "@MESSAGE@", escape(message));
  replace(html, "@ADDRESS@", escape(address));
  replace(html, "@ACTION_LABEL@", escape(action_label));
  // The way back is the address itself, taken only as an http(s) link.
  const bool web = address.starts_with("https://") || address.starts_with("http://");
  replace(html, "@ACTION_HREF@", escape(web ? address : std::string("#")));
  state->expect_notice = true;
  const std::string notice_uri = local_scheme_ + "://localhost/";
  webkit_web_view_load_alternate_html(view, html.c_str(), notice_uri.c_str(), notice_uri.c_str());
}

gboolean PageNotices::show_failed_load(WebKitWebView* view, const char* uri, const GError* error) {
  const std::string address = uri ? uri : "";
  show(view, "Can't reach the dashboard", failure_message(error), address, "Try again");
  if (auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(view), "zk-page-notices"))) {
    state->retry_uri = address;
  }
  return TRUE;
}

gboolean PageNotices::show_certificate_error(WebKitWebView* view, const char* uri) {
  // The connection cannot be trusted: the notice says so and offers only to try again, which
  // checks the certificate again. There is no way to continue to the page.
  show(view, "This connection is not secure",
       "The dashboard's identity could not be verified, so the connection was stopped to keep "
       "your data safe. Someone may be intercepting the connection, or the network may be "
       "redirecting it (for example a hotel or airport sign-in page).",
       uri ? uri : "", "Try again");
  return TRUE;
}

void PageNotices::show_unguarded(WebKitWebView* view, const char* uri) {
  show(view, "The dashboard could not be opened safely",
       "The part of Zelkora Merchant that keeps the window on the dashboard is not running, so "
       "no page is loaded. Start the application again; if this keeps happening, reinstall it.",
       uri ? uri : "", "Try again");
}

void PageNotices::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
  auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(view), "zk-page-notices"));
  if (!state) return;
  const gint64 now = g_get_monotonic_time();
  const bool repeated = state->last_death != 0 && now - state->last_death < kRepeatedDeathUs;
  state->last_death = now;
  if (!repeated) {
    webkit_web_view_reload(view);
    return;
  }
  show(view, "The dashboard stopped working", termination_message(reason), state->page_uri,
       "Reload");
}

void PageNotices::on_network_changed(gboolean available) {
  if (!available) return;
  for (auto* view : views_) {
    auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(view), "zk-page-notices"));
    if (state && !state->retry_uri.empty()) {
      const std::string uri = state->retry_uri;
      state->retry_uri.clear();
      webkit_web_view_load_uri(view, uri.c_str());
    }
  }
}

}  // namespace zk::host
