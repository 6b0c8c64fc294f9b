/*
 * Sends notifications to the session bus without blocking and brings the user's choice back to the
 * caller's handler. The first show() starts the connection, and notes wait in queued_ until
 * on_bus() has subscribed to the service's signals and sends them. The reply to each send()
 * carries the service's id, under which the handler is kept in handlers_; on_signal() looks it up
 * there until the notification closes.
 */
#include "desktop_notifier.hpp"

#include <memory>

namespace zk::host {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

// Lives on the heap because the reply comes after send() has returned, and a C callback can reach
// its state only through the data pointer.
struct NotifyCall {
  DesktopNotifier::ActionHandler on_action;
  std::function<void(std::uint32_t, DesktopNotifier::ActionHandler)> done;
};

}  // namespace

DesktopNotifier::~DesktopNotifier() {
  // The subscription holds this object's address as its data, so it has to end with the object.
  if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void DesktopNotifier::show(const std::string& summary, const std::string& body,
                           std::vector<Action> actions, ActionHandler on_action) {
  Pending note{summary, body, std::move(actions), std::move(on_action)};
  // A failed connection is final: later notes are dropped here and no new attempt is made.
  if (no_bus_) return;
  if (bus_) return send(std::move(note));
  queued_.push_back(std::move(note));
  // Three calls before the bus answers make three queued notes but one g_bus_get().
  if (connecting_) return;
  connecting_ = true;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &DesktopNotifier::on_bus, this);
}

void DesktopNotifier::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<DesktopNotifier*>(data);
  self->connecting_ = false;
  glib::Error error;
  self->bus_ = glib::Object<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  if (!self->bus_) {
    self->no_bus_ = true;
    self->queued_.clear();
    return;
  }
  // Only the owner of the service's name can report an action: the bus matches the sender.
  self->subscription_ = g_dbus_connection_signal_subscribe(
      self->bus_.get(), kService, kService, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &DesktopNotifier::on_signal, self, nullptr);
  // Sent only now that the subscription exists, so that an action picked on one of these notes is
  // heard.
  auto queued = std::move(self->queued_);
  for (auto& note : queued) self->send(std::move(note));
}

void DesktopNotifier::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* signal, GVariant* parameters, gpointer data) {
  auto* self = static_cast<DesktopNotifier*>(data);
  // The type is checked before unpacking, since g_variant_get() requires a value that matches its
  // format.
  if (g_str_equal(signal, "ActionInvoked") &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    // "&s" lends the string from the parameters instead of copying it, so there is nothing to
    // free.
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto found = self->handlers_.find(id);
    if (found == self->handlers_.end()) return;
    // Copied: the handler may show another notification, which changes the map.
    ActionHandler handler = found->second;
    // The entry stays in the map after an action; the closing signal is what removes it.
    if (handler) handler(action);
  } else if (g_str_equal(signal, "NotificationClosed") &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    self->handlers_.erase(id);
  }
}

void DesktopNotifier::send(Pending note) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The service takes actions as one flat list in which keys and labels alternate: "reveal", "Show
  // in folder".
  for (const auto& action : note.actions) {
    g_variant_builder_add(&actions, "s", action.key.c_str());
    g_variant_builder_add(&actions, "s", action.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Services may read the body as markup: page-chosen text must stay text.
  const auto body = glib::Chars::adopt(g_markup_escape_text(note.body.c_str(), -1));
  // The 0 replaces no earlier notification, and the -1 leaves the display time to the service. The
  // call below takes over this floating value, so it is not released here.
  GVariant* arguments = g_variant_new("(susssasa{sv}i)", "Zelkora Merchant", 0u, "",
                                      note.summary.c_str(), body.get(), &actions, &hints, -1);
  auto* call =
      new NotifyCall{std::move(note.on_action), [this](std::uint32_t id, ActionHandler handler) {
                       if (handler) handlers_[id] = std::move(handler);
                     }};
  g_dbus_connection_call(
      bus_.get(), kService, kPath, kService, "Notify", arguments, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Owned from the first line on, so that the early return frees it too.
        std::unique_ptr<NotifyCall> pending(static_cast<NotifyCall*>(data));
        glib::Error error;
        const auto reply = glib::Variant::adopt(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (!reply) return;  // no notification service: the notice is dropped
        guint32 id = 0;
        g_variant_get(reply.get(), "(u)", &id);
        pending->done(id, std::move(pending->on_action));
      },
      call);
}

}  // namespace zk::host
