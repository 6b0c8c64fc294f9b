/*
 * Decides which pages may show desktop notifications and passes the granted ones on to the
 * notifier. The context's attach loads the kept answers and hands them to web processes; the
 * view's attach routes that view's requests and notifications here. A request is settled from the
 * kept answers or waits in a prompt, whose response updates the answers, writes the file and then
 * settles the waiting requests. Both paths check the page first through dashboard_origin, which
 * refuses everything until the context's attach has set the host.
 */
#include "permissions_gtk.hpp"

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "glib_owner.hpp"
#include "host/backend.hpp"
#include "page_origin.hpp"

namespace zk::host {
namespace {

// One notification prompt and the requests that wait for its answer.
struct Prompt {
  Permissions* owner;
  std::string origin;
  // Each request is held by a reference, because the answer comes after the signal handler that
  // received it has returned.
  std::vector<glib::Object<WebKitPermissionRequest>> requests;
};

using Origins = glib::ListOf<WebKitSecurityOrigin, webkit_security_origin_unref>;

// Picks the origins whose kept answer equals `allowed`; two calls, with true and false, split the
// whole map. The result owns the list, with the unref function for its elements.
Origins security_origins(const std::map<std::string, bool>& answers, bool allowed) {
  GList* list = nullptr;
  for (const auto& [origin, allow] : answers) {
    if (allow == allowed) {
      list = g_list_prepend(list, webkit_security_origin_new_for_uri(origin.c_str()));
    }
  }
  return Origins::adopt(list);
}

std::string host_of(const std::string& origin) {
  const auto parsed = glib::Uri::adopt(g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return origin;
  const char* host = g_uri_get_host(parsed.get());
  return host ? host : origin;
}

}  // namespace

Permissions::Permissions(DesktopNotifier& notifier, WindowOf window_of)
    : notifier_(notifier), window_of_(std::move(window_of)) {}

void Permissions::attach(WebKitWebContext* context, GuiHost& host, std::string store) {
  host_ = &host;
  store_ = std::move(store);
  load();
  // Each new web process learns the kept answers, so a page sees its permission at once.
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext* c, gpointer data) {
                     auto* self = static_cast<Permissions*>(data);
                     // Both lists are built anew from the map at each signal, so answers given
                     // since the start count too.
                     const auto allowed = security_origins(self->answers_, true);
                     const auto refused = security_origins(self->answers_, false);
                     webkit_web_context_initialize_notification_permissions(c, allowed.get(),
                                                                            refused.get());
                   }),
                   this);
}

void Permissions::attach(GtkWidget* window, WebKitWebView* view) {
  // The callback's one data slot carries this object, so the window travels on the view, as a
  // plain pointer without a reference. The handlers also hold a plain `this`: this object must
  // outlive the view's signals.
  g_object_set_data(G_OBJECT(view), "zk-permissions-window", window);
  g_signal_connect(
      view, "permission-request",
      G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* request,
                     gpointer data) -> gboolean {
        auto* w = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(v), "zk-permissions-window"));
        return static_cast<Permissions*>(data)->on_request(w, v, request);
      }),
      this);
  g_signal_connect(
      view, "show-notification",
      G_CALLBACK(+[](WebKitWebView* v, WebKitNotification* notification,
                     gpointer data) -> gboolean {
        auto* w = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(v), "zk-permissions-window"));
        return static_cast<Permissions*>(data)->on_notification(w, v, notification);
      }),
      this);
}

void Permissions::load() {
  glib::Chars text;
  gsize length = 0;
  if (!g_file_get_contents(store_.c_str(), text.out(), &length, nullptr)) return;
  // With exceptions off, malformed text gives a discarded value, which the is_object() check below
  // turns away. The map then stays as it was.
  auto kept = nlohmann::json::parse(text.get(), text.get() + length, nullptr, false);
  if (!kept.is_object() || !kept.contains("notifications") || !kept["notifications"].is_object()) {
    return;
  }
  for (const auto& [origin, allowed] : kept["notifications"].items()) {
    // Only answers for web origins as this program writes them are taken back.
    if (allowed.is_boolean() && web_origin(origin) == origin)
      answers_[origin] = allowed.get<bool>();
  }
}

// Writes the whole map each time, in the shape load() expects. GLib replaces the file through a
// temporary one, so a reader does not meet a half-written text.
void Permissions::save() const {
  nlohmann::json kept = {{"notifications", answers_}};
  const std::string text = kept.dump(2) + "\n";
  g_file_set_contents(store_.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
}

std::string Permissions::dashboard_origin(WebKitWebView* view) {
  const char* shown = webkit_web_view_get_uri(view);
  const std::string uri = shown ? shown : "";
  std::string origin = web_origin(uri);
  const std::string label = window_of_ ? window_of_(view) : "";
  // The page needs an http or https origin, a labelled window and the host's consent to the full
  // address. Checking the address now, at each call, means a view that has moved to another page
  // loses the right.
  if (origin.empty() || label.empty() || !host_ ||
      !host_->allow_navigation(label, uri, Initiator::kPage)) {
    return "";
  }
  return origin;
}

// Each path allows, denies or stores the request and returns TRUE, which tells WebKit that it is
// dealt with and keeps its default handling out.
gboolean Permissions::on_request(GtkWidget* window, WebKitWebView* view,
                                 WebKitPermissionRequest* request) {
  const std::string origin =
      WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) ? dashboard_origin(view) : "";
  if (origin.empty()) {
    // Location, camera, microphone, other sites' notifications, ...: refused, no prompt.
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // A kept refusal counts as much as a kept permission: neither prompts again.
  if (auto kept = answers_.find(origin); kept != answers_.end()) {
    kept->second ? webkit_permission_request_allow(request)
                 : webkit_permission_request_deny(request);
    return TRUE;
  }
  // A prompt already asks this question: the request waits for the same answer.
  if (auto* open = static_cast<Prompt*>(g_object_get_data(G_OBJECT(view), "zk-prompt"))) {
    if (open->origin == origin) {
      open->requests.push_back(glib::Object<WebKitPermissionRequest>::ref(request));
      return TRUE;
    }
    // The open prompt asks for a different origin, so its answer must not cover this request. The
    // refusal is not kept, and the page may ask again later.
    webkit_permission_request_deny(request);
    return TRUE;
  }
  const std::string host = host_of(origin);
  GtkWidget* dialog = gtk_message_dialog_new(
      window ? GTK_WINDOW(window) : nullptr,
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "Allow notifications from %s?", host.c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "%s wants to show notifications on your desktop, also while the window is in the "
      "background.",
      host.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Notifications");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Block", GTK_RESPONSE_REJECT, "_Allow",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // The response handler takes this raw pointer back and frees it. Until then the view's data
  // points to it too, so later requests can find and join the prompt.
  auto* prompt = new Prompt{this, origin, {}};
  prompt->requests.push_back(glib::Object<WebKitPermissionRequest>::ref(request));
  g_object_set_data(G_OBJECT(view), "zk-prompt", prompt);
  g_object_set_data(G_OBJECT(dialog), "zk-view", view);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Prompt> answered(static_cast<Prompt*>(data));
                     auto* v =
                         static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(d), "zk-view"));
                     // The view must forget the prompt here, since it is freed when this handler
                     // returns; a later request would otherwise join a dead one.
                     if (v) g_object_set_data(G_OBJECT(v), "zk-prompt", nullptr);
                     const bool allow = response == GTK_RESPONSE_ACCEPT;
                     // A dialog closed without an answer refuses this time and asks again next
                     // time.
                     if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
                       // The answer is kept before the requests are settled, so a page that asks
                       // again at once finds it in the map.
                       answered->owner->answers_[answered->origin] = allow;
                       answered->owner->save();
                     }
                     // One answer settles the first request and those that joined while the dialog
                     // was open.
                     for (const auto& r : answered->requests) {
                       allow ? webkit_permission_request_allow(r.get())
                             : webkit_permission_request_deny(r.get());
                     }
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   prompt);
  gtk_widget_show(dialog);
  return TRUE;
}

gboolean Permissions::on_notification(GtkWidget* window, WebKitWebView* view,
                                      WebKitNotification* notification) {
  const std::string origin = dashboard_origin(view);
  auto kept = answers_.find(origin);
  // TRUE here drops the notification silently; FALSE would let WebKit show it by its own means.
  if (origin.empty() || kept == answers_.end() || !kept->second) return TRUE;  // not shown
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  // The user may click long after this handler has returned, so the callback holds references to
  // the notification and the window.
  auto held = glib::Object<WebKitNotification>::ref(notification);
  auto shown_in = glib::Object<GtkWidget>::ref(window);
  notifier_.show(title ? title : "", body ? body : "", {{"default", "Open"}},
                 [held, shown_in](const std::string& action) {
                   if (action != "default") return;
                   // Clicking the notification brings the window forward, then tells the page.
                   if (shown_in && gtk_widget_get_visible(shown_in.get())) {
                     gtk_window_present(GTK_WINDOW(shown_in.get()));
                   }
                   webkit_notification_clicked(held.get());
                 });
  return TRUE;
}

}  // namespace zk::host
