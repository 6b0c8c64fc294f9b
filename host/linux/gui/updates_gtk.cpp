// The update check through libsoup; every rule about what is accepted is the update core's.

#include "updates_gtk.hpp"

#include <cstdio>
#include <filesystem>

#include "desktop_services.hpp"
#include "glib_owner.hpp"
#include "update/download.hpp"
#include "update/profile_state.hpp"

namespace zk::host {
namespace {

constexpr const char* kNoticeKey = "zk-update-notice";
constexpr guint kTimeoutSeconds = 60;
constexpr gsize kChunk = gsize{64} * 1024;

std::string wait_text(std::chrono::seconds wait) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(wait).count();
  if (minutes < 120) return std::to_string(minutes) + " min";
  return std::to_string(minutes / 60) + " h";
}

bool cancelled(const glib::Error& error) {
  return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

// One answer read piece by piece: `start` sees the status and headers, `chunk` each piece,
// `end` how it ended. None of them runs once the checker is gone (its cancellable is
// cancelled first).
struct UpdateChecker::Stream {
  glib::Object<SoupMessage> message;
  glib::Object<GInputStream> body;
  glib::Object<GCancellable> cancellable;
  std::function<Result<void>(SoupMessage*)> start;
  std::function<Result<void>(std::span<const std::uint8_t>)> chunk;
  std::function<void(Result<void>)> end;

  static void read_next(std::unique_ptr<Stream> stream) {
    GInputStream* body = stream->body.get();
    GCancellable* cancellable = stream->cancellable.get();
    g_input_stream_read_bytes_async(body, kChunk, G_PRIORITY_LOW, cancellable, &on_read,
                                    stream.release());
  }

  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Stream> stream(static_cast<Stream*>(data));
    glib::Error error;
    stream->body = glib::Object<GInputStream>::adopt(
        soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
    if (cancelled(error)) return;
    if (!stream->body) return stream->end(fail(glib::message(error)));
    if (auto ok = stream->start(stream->message.get()); !ok) return stream->end(ok);
    read_next(std::move(stream));
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Stream> stream(static_cast<Stream*>(data));
    glib::Error error;
    auto bytes = glib::Bytes::adopt(
        g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
    if (cancelled(error)) return;
    if (!bytes) return stream->end(fail(glib::message(error)));
    gsize size = 0;
    const auto* data_bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes.get(), &size));
    if (size == 0) return stream->end({});
    if (auto ok = stream->chunk({data_bytes, size}); !ok) return stream->end(ok);
    read_next(std::move(stream));
  }
};

Result<std::unique_ptr<UpdateChecker>> UpdateChecker::create(const GuiOptions& options,
                                                             Announce announce) {
  auto keys = update::parse_public_keys(options.updates->public_keys);
  if (!keys) return std::unexpected(keys.error());
  if (!SemVer::parse(options.updates->version)) return fail("the running version is not valid");
  std::unique_ptr<UpdateChecker> checker(
      new UpdateChecker(options, std::move(*keys), std::move(announce)));
  if (options.trusted_host && options.trusted_pem) {
    glib::Error error;
    checker->trusted_ = glib::Object<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_pem(options.trusted_pem->c_str(), -1, error.out()));
    if (!checker->trusted_) return fail("invalid development certificate: " + glib::message(error));
    checker->trusted_host_ = options.trusted_host;
  }
  return checker;
}

UpdateChecker::UpdateChecker(const GuiOptions& options, std::vector<update::PublicKey> keys,
                             Announce announce)
    : settings_(*options.updates),
      keys_(std::move(keys)),
      data_dir_(options.data_dir),
      updates_dir_(options.cache_dir + "/updates"),
      announce_(std::move(announce)),
      schedule_(std::chrono::hours(options.updates->check_hours)),
      cancellable_(glib::Object<GCancellable>::adopt(g_cancellable_new())) {
  const std::string agent = "ZelkoraMerchant/" + settings_.version;
  // The default session follows the system's proxy settings and trusts the system's CAs.
  session_ = glib::Object<SoupSession>::adopt(
      soup_session_new_with_options("user-agent", agent.c_str(), "timeout", kTimeoutSeconds,
                                    "idle-timeout", kTimeoutSeconds, nullptr));
}

UpdateChecker::~UpdateChecker() {
  g_cancellable_cancel(cancellable_.get());
  if (timer_) g_source_remove(timer_);
}

gboolean UpdateChecker::on_timer(gpointer data) {
  auto* self = static_cast<UpdateChecker*>(data);
  self->timer_ = 0;
  self->check();
  return G_SOURCE_REMOVE;
}

void UpdateChecker::start() {
  if (timer_ || running_) return;
  timer_ = g_idle_add_full(G_PRIORITY_LOW, &UpdateChecker::on_timer, this, nullptr);
}

void UpdateChecker::schedule(std::chrono::seconds wait) {
  if (settings_.development_check_seconds > 0) {
    wait = std::chrono::seconds(settings_.development_check_seconds);
  }
  timer_ = g_timeout_add_seconds_full(G_PRIORITY_LOW, static_cast<guint>(wait.count()),
                                      &UpdateChecker::on_timer, this, nullptr);
}

glib::Object<SoupMessage> UpdateChecker::request(const std::string& url) {
  auto message = glib::Object<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
  if (!message) return message;
  // Every address comes from the configuration or the signed manifest: no redirect is taken.
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  if (trusted_) {
    // Development variants: their one certificate, for their one host, and nothing else.
    g_signal_connect(message.get(), "accept-certificate",
                     G_CALLBACK(+[](SoupMessage* m, GTlsCertificate* peer,
                                    GTlsCertificateFlags errors, gpointer data) -> gboolean {
                       auto* self = static_cast<UpdateChecker*>(data);
                       const char* host = g_uri_get_host(soup_message_get_uri(m));
                       return errors == G_TLS_CERTIFICATE_UNKNOWN_CA && host &&
                              self->trusted_host_ == host &&
                              g_tls_certificate_is_same(peer, self->trusted_.get());
                     }),
                     this);
  }
  return message;
}

void UpdateChecker::fetch(const std::string& url, std::size_t limit,
                          std::function<void(Result<std::vector<std::uint8_t>>)> done) {
  auto message = request(url);
  if (!message) return done(fail(url + " is not a URL"));
  auto body = std::make_shared<std::vector<std::uint8_t>>();
  auto stream = std::make_unique<Stream>();
  stream->message = message;
  stream->cancellable = cancellable_;
  stream->start = [url, limit](SoupMessage* m) -> Result<void> {
    const guint status = soup_message_get_status(m);
    if (status != SOUP_STATUS_OK) {
      return fail(url + ": the server answered " + std::to_string(status));
    }
    SoupMessageHeaders* headers = soup_message_get_response_headers(m);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) > limit) {
      return fail(url + ": larger than " + std::to_string(limit / 1024) + " KiB");
    }
    return {};
  };
  stream->chunk = [url, limit, body](std::span<const std::uint8_t> bytes) -> Result<void> {
    if (bytes.size() > limit - body->size()) {
      return fail(url + ": larger than " + std::to_string(limit / 1024) + " KiB");
    }
    body->insert(body->end(), bytes.begin(), bytes.end());
    return {};
  };
  stream->end = [done = std::move(done), body](Result<void> outcome) {
    if (!outcome) return done(std::unexpected(outcome.error()));
    done(std::move(*body));
  };
  GCancellable* cancellable = cancellable_.get();
  soup_session_send_async(session_.get(), message.get(), G_PRIORITY_LOW, cancellable,
                          &Stream::on_sent, stream.release());
}

void UpdateChecker::check() {
  running_ = true;
  const std::string url = settings_.manifest_url;
  // The signature first: a manifest is only read once both are here.
  fetch(url + ".minisig", update::kSignatureLimit, [this, url](auto signature) {
    if (!signature) return finished(std::unexpected(signature.error()));
    fetch(url, update::kManifestLimit, [this, signature = std::move(*signature)](auto manifest) {
      if (!manifest) return finished(std::unexpected(manifest.error()));
      on_manifest(signature, std::move(*manifest));
    });
  });
}

void UpdateChecker::on_manifest(std::vector<std::uint8_t> signature,
                                std::vector<std::uint8_t> manifest) {
  const std::filesystem::path state = std::filesystem::path(data_dir_) / "updates.json";
  update::Expectations expected{
      .product = settings_.product,
      .channel = settings_.channel,
      .platform = std::string(update::kLinuxDeb),
      .running = *SemVer::parse(settings_.version),
      .highest_accepted = update::read_highest_accepted(state),
      .now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())};
  const std::string_view signature_text(reinterpret_cast<const char*>(signature.data()),
                                        signature.size());
  auto offer = update::check_manifest(manifest, signature_text, keys_, expected);
  if (!offer) {
    // A valid manifest of no newer version: nothing to do, nothing to say.
    if (offer.error().kind == update::Refusal::kNotNewer) return finished({});
    return finished(fail(offer.error().message));
  }
  if (auto raised = update::raise_highest_accepted(state, offer->version); !raised) {
    std::fprintf(stderr, "update check: %s\n", raised.error().message.c_str());
  }
  if (auto kept = update::kept_artifact(updates_dir_, *offer, ".deb")) {
    announce(offer->version_text, kept->string());
    return finished({});
  }
  download(*offer);
}

void UpdateChecker::download(const update::Offer& offer) {
  auto partial = update::PartialDownload::open(updates_dir_, offer, ".deb");
  if (!partial) return finished(std::unexpected(partial.error()));
  auto file = std::make_shared<update::PartialDownload>(std::move(*partial));
  if (file->complete()) {
    auto kept = file->finish();
    if (!kept) return finished(fail("download: " + kept.error().message));
    announce(offer.version_text, kept->string());
    return finished({});
  }
  auto message = request(offer.artifact.url);
  if (!message) return finished(fail(offer.artifact.url + " is not a URL"));
  if (auto range = file->range()) {
    soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Range",
                                 range->c_str());
  }
  auto stream = std::make_unique<Stream>();
  stream->message = message;
  stream->cancellable = cancellable_;
  stream->start = [file](SoupMessage* m) -> Result<void> {
    goffset start = 0;
    goffset end = 0;
    goffset total = 0;
    std::optional<std::uint64_t> range_start;
    if (soup_message_headers_get_content_range(soup_message_get_response_headers(m), &start, &end,
                                               &total)) {
      range_start = static_cast<std::uint64_t>(start);
    }
    return file->begin(soup_message_get_status(m), range_start);
  };
  stream->chunk = [file](std::span<const std::uint8_t> bytes) { return file->write(bytes); };
  stream->end = [this, file, version = offer.version_text](Result<void> outcome) {
    if (!outcome) return finished(fail("download: " + outcome.error().message));
    auto kept = file->finish();
    if (!kept) return finished(fail("download: " + kept.error().message));
    announce(version, kept->string());
    finished({});
  };
  GCancellable* cancellable = cancellable_.get();
  soup_session_send_async(session_.get(), message.get(), G_PRIORITY_LOW, cancellable,
                          &Stream::on_sent, stream.release());
}

void UpdateChecker::announce(const std::string& version, const std::string& package) {
  // Once per version and run: a notice the user put off stays away until the next start.
  if (announced_ == version) return;
  update::remove_other_versions(updates_dir_, version, ".deb");
  announced_ = version;
  announce_(version, package);
}

void UpdateChecker::finished(Result<void> outcome) {
  running_ = false;
  if (outcome) {
    schedule(schedule_.after_success());
    return;
  }
  const auto wait = schedule_.after_failure();
  const std::string development =
      settings_.development_check_seconds > 0
          ? " (this development build: " + std::to_string(settings_.development_check_seconds) +
                " s)"
          : "";
  std::fprintf(stderr, "update check: %s; next check in %s%s\n", outcome.error().message.c_str(),
               wait_text(wait).c_str(), development.c_str());
  schedule(wait);
}

void show_update_notice(WebKitWebView* view, const std::string& version,
                        const std::string& package) {
  // The page sits in the window's overlay (Downloads::frame), which holds our notices.
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view));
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
  auto action = std::make_unique<std::function<void()>>([package] {
    desktop::open_target(package, std::nullopt, [](Result<void> opened) {
      if (!opened) std::fprintf(stderr, "update: %s\n", opened.error().message.c_str());
    });
  });
  g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                          (*static_cast<std::function<void()>*>(data))();
                          gtk_widget_hide(gtk_widget_get_parent(GTK_WIDGET(b)));
                        }),
                        action.release(), &glib::delete_closure_data<std::function<void()>>,
                        GConnectFlags(0));
  g_signal_connect(later, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer) {
                     gtk_widget_hide(gtk_widget_get_parent(GTK_WIDGET(b)));
                   }),
                   nullptr);
  g_object_set_data(G_OBJECT(overlay), kNoticeKey, box);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
  gtk_widget_show_all(box);
}

}  // namespace zk::host
