// The update check's transport through libsoup; every rule about what is accepted is the
// update core's.

#include "updates_gtk.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "desktop_services.hpp"
#include "glib_owner.hpp"

namespace zk::host {
namespace {

// Names the overlay's data slot that holds the current notice, so the next one can find and
// replace it.
constexpr const char* kNoticeKey = "zk-update-notice";
constexpr guint kTimeoutSeconds = 60;
// The most one read may return; a read often brings less, so chunk sizes say nothing about the end
// of the body.
constexpr gsize kChunk = gsize{64} * 1024;

// Tells a cancelled operation from a failed one: on_sent and on_read report failures through the
// end handler, but leave silently after a cancel.
bool cancelled(const glib::Error& error) {
  return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// One answer read piece by piece on the loop. None of its handlers runs once the transport is
// gone (its cancellable is cancelled first).
struct Stream {
  glib::Object<SoupMessage> message;
  glib::Object<GInputStream> body;
  glib::Object<GCancellable> cancellable;
  update::Transport::Handlers handlers;

  // Hands the stream to GLib until on_read takes it back. The two pointers are fetched first
  // because the order of arguments is unspecified, and release() empties `stream`.
  static void read_next(std::unique_ptr<Stream> stream) {
    GInputStream* body = stream->body.get();
    GCancellable* cancellable = stream->cancellable.get();
    g_input_stream_read_bytes_async(body, kChunk, G_PRIORITY_LOW, cancellable, &on_read,
                                    stream.release());
  }

  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    // Owning the stream again at once means each early return below frees it; only read_next
    // passes it on.
    std::unique_ptr<Stream> stream(static_cast<Stream*>(data));
    glib::Error error;
    stream->body = glib::Object<GInputStream>::adopt(
        soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
    // This check must come before any use of the handlers, because a cancel means that the
    // transport, and perhaps what the handlers refer to, is gone.
    if (cancelled(error)) return;
    if (!stream->body) return stream->handlers.end(fail(glib::message(error)));
    // The start handler sees status and headers before any of the body is read. If it refuses, its
    // own error goes to the end handler and no read begins.
    if (auto ok = stream->handlers.start(response_start(stream->message.get())); !ok) {
      return stream->handlers.end(ok);
    }
    read_next(std::move(stream));
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Stream> stream(static_cast<Stream*>(data));
    glib::Error error;
    auto bytes = glib::Bytes::adopt(
        g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
    if (cancelled(error)) return;
    if (!bytes) return stream->handlers.end(fail(glib::message(error)));
    gsize size = 0;
    const auto* data_bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes.get(), &size));
    // GIO marks the end of a stream with an empty, successful read; this is the one path that ends
    // without an error.
    if (size == 0) return stream->handlers.end({});
    // The span points into `bytes`, which lives only until this function returns, so the handler
    // must copy what it wants to keep. The next read starts after the handler is done, which keeps
    // the chunks in order and one at a time.
    if (auto ok = stream->handlers.chunk({data_bytes, size}); !ok) {
      return stream->handlers.end(ok);
    }
    read_next(std::move(stream));
  }

  static update::ResponseStart response_start(SoupMessage* message) {
    update::ResponseStart start;
    start.status = soup_message_get_status(message);
    SoupMessageHeaders* headers = soup_message_get_response_headers(message);
    // A chunked answer announces no length, and the field then keeps its initial value.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      start.content_length =
          static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    }
    goffset first = 0;
    goffset last = 0;
    goffset total = 0;
    // For "Content-Range: bytes 100-199/200" the start becomes 100; the last position and the
    // total are read but not passed on.
    if (soup_message_headers_get_content_range(headers, &first, &last, &total)) {
      start.range_start = static_cast<std::uint64_t>(first);
    }
    return start;
  }
};

// Fetches and timers for the update core, run on the GLib loop. All streams share one cancellable,
// so destroying the transport cancels them together. Their callbacks still arrive afterwards, see
// the cancel and free their streams without touching the transport.
class SoupTransport final : public update::Transport {
 public:
  explicit SoupTransport(const std::string& version)
      : cancellable_(glib::Object<GCancellable>::adopt(g_cancellable_new())) {
    const std::string agent = "ZelkoraMerchant/" + version;
    // The default session follows the system's proxy settings and trusts the system's CAs.
    session_ = glib::Object<SoupSession>::adopt(
        soup_session_new_with_options("user-agent", agent.c_str(), "timeout", kTimeoutSeconds,
                                      "idle-timeout", kTimeoutSeconds, nullptr));
  }
  SoupTransport(const SoupTransport&) = delete;
  SoupTransport& operator=(const SoupTransport&) = delete;
  ~SoupTransport() override { g_cancellable_cancel(cancellable_.get()); }

  // Development variants: their one certificate, for their one host, and nothing else.
  Result<void> trust(const std::string& host, const std::string& pem) {
    glib::Error error;
    // The length -1 tells GLib that the text ends at its NUL.
    trusted_ = glib::Object<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_pem(pem.c_str(), -1, error.out()));
    if (!trusted_) return fail("invalid development certificate: " + glib::message(error));
    // Set only once the certificate has parsed. After a failure `trusted_` is empty, and get()
    // then adds no exception to the system's checks.
    trusted_host_ = host;
    return {};
  }

  void get(const std::string& url, const std::optional<std::string>& range,
           Handlers handlers) override {
    auto message = glib::Object<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    // Here the end handler runs before get() returns, unlike other failures, which come later from
    // the loop.
    if (!message) return handlers.end(fail(url + " is not a URL"));
    // Every address comes from the configuration or the signed manifest: no redirect is taken.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    if (range) {
      soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Range",
                                   range->c_str());
    }
    // Must be connected before the message is sent, as the TLS handshake asks this question.
    if (trusted_) {
      g_signal_connect(message.get(), "accept-certificate",
                       G_CALLBACK(+[](SoupMessage* m, GTlsCertificate* peer,
                                      GTlsCertificateFlags errors, gpointer data) -> gboolean {
                         auto* self = static_cast<SoupTransport*>(data);
                         const char* host = g_uri_get_host(soup_message_get_uri(m));
                         // The flags are compared as a whole: an unknown CA alone passes, but one
                         // that is also expired or names the wrong host does not. Host and
                         // certificate must match too, so the exception stays with that one
                         // server.
                         return errors == G_TLS_CERTIFICATE_UNKNOWN_CA && host &&
                                self->trusted_host_ == host &&
                                g_tls_certificate_is_same(peer, self->trusted_.get());
                       }),
                       this);
    }
    auto stream = std::make_unique<Stream>();
    stream->message = message;
    stream->cancellable = cancellable_;
    stream->handlers = std::move(handlers);
    // Fetched before the call for the same reason as in read_next; the stream keeps its own
    // references to message and cancellable.
    GCancellable* cancellable = cancellable_.get();
    soup_session_send_async(session_.get(), message.get(), G_PRIORITY_LOW, cancellable,
                            &Stream::on_sent, stream.release());
  }

  // Holds one task at a time: a second call before the first has run replaces both task and timer.
  // The task runs from the loop, even for a wait of zero, and not inside this call.
  void after(std::chrono::seconds wait, std::function<void()> task) override {
    auto run = [](gpointer data) -> gboolean {
      auto* self = static_cast<SoupTransport*>(data);
      // Returning G_SOURCE_REMOVE makes GLib drop the source, so the timer's owner is told first
      // that it has ended.
      self->timer_.ended();
      // The task is moved out before it runs, because it may call after() again, which would
      // overwrite the function being executed.
      auto next = std::move(self->task_);
      next();
      return G_SOURCE_REMOVE;
    };
    task_ = std::move(task);
    timer_.reset(wait.count() == 0
                     ? g_idle_add_full(G_PRIORITY_LOW, run, this, nullptr)
                     : g_timeout_add_seconds_full(G_PRIORITY_LOW, static_cast<guint>(wait.count()),
                                                  run, this, nullptr));
  }

 private:
  glib::Object<SoupSession> session_;
  glib::Object<GCancellable> cancellable_;
  glib::Object<GTlsCertificate> trusted_;
  std::optional<std::string> trusted_host_;
  std::function<void()> task_;
  glib::Source timer_;
};

}  // namespace

Result<std::unique_ptr<update::Checker>> make_update_checker(const GuiOptions& options,
                                                             update::Checker::Announce announce) {
  // `options.updates` is read without a check here.
  auto transport = std::make_unique<SoupTransport>(options.updates->version);
  if (options.trusted_host && options.trusted_pem) {
    // The certificate is set while the transport is still ours, before the checker takes it and
    // can start a request. A bad one ends the setup with an error.
    if (auto trusted = transport->trust(*options.trusted_host, *options.trusted_pem); !trusted) {
      return std::unexpected(trusted.error());
    }
  }
  return update::Checker::create(
      *options.updates,
      update::Placement::in_profile(update::kLinuxDeb, ".deb", options.data_dir, options.cache_dir),
      std::move(transport), std::move(announce));
}

void show_update_notice(WebKitWebView* view, const std::string& version,
                        const std::filesystem::path& package) {
  // The page sits in the window's overlay (Downloads::frame), which holds our notices.
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view));
  // A view outside an overlay has no place for a notice, so none is shown.
  if (!GTK_IS_OVERLAY(overlay)) return;
  // One notice at a time; it lives and goes with the overlay, which keeps it as data.
  if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(overlay), kNoticeKey))) {
    gtk_widget_destroy(old);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "osd");
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  gtk_widget_set_margin_top(box, 12);
  GtkWidget* label = gtk_label_new(("Version " + version + " is ready to install").c_str());
  GtkWidget* button = gtk_button_new_with_mnemonic("_Install update");
  GtkWidget* later = gtk_button_new_with_mnemonic("_Later");
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 6);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), later, FALSE, FALSE, 0);
  // The click comes after this function has returned, so the action owns a copy of the path. The
  // signal connection owns the action and deletes it when the handler goes.
  auto action = std::make_unique<std::function<void()>>([package = package.string()] {
    desktop::open_target(package, std::nullopt, [](Result<void> opened) {
      if (!opened) std::fprintf(stderr, "update: %s\n", opened.error().message.c_str());
    });
  });
  g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                          (*static_cast<std::function<void()>*>(data))();
                          // The button's parent is the notice box. Hiding it, not destroying it,
                          // keeps the button alive during its own signal and the pointer under
                          // kNoticeKey valid for the next call.
                          gtk_widget_hide(gtk_widget_get_parent(GTK_WIDGET(b)));
                        }),
                        action.release(), &glib::delete_closure_data<std::function<void()>>,
                        GConnectFlags(0));
  g_signal_connect(later, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer) {
                     gtk_widget_hide(gtk_widget_get_parent(GTK_WIDGET(b)));
                   }),
                   nullptr);
  // The slot stores a plain pointer; the box belongs to the overlay once it is added below.
  g_object_set_data(G_OBJECT(overlay), kNoticeKey, box);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
  gtk_widget_show_all(box);
}

}  // namespace zk::host
