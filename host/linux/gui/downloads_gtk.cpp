/*
 * Follows each web engine download from its start to a saved file or a reported failure.
 * on_started() refuses what admitted() does not accept and otherwise files a Transfer in
 * transfers_, whose signal handlers choose a temporary file, report progress and record failures.
 * on_finished() takes the Transfer out again, moves the file to its final name and notifies the
 * user, or shows what went wrong. The progress bar is attached to the web view by frame(), so a
 * view that was never framed downloads without one.
 */
#include "downloads_gtk.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "download_files.hpp"
#include "glib_owner.hpp"
#include "host/backend.hpp"
#include "page_origin.hpp"

namespace zk::host {
namespace {

// A failure message stays this long, unless the progress of a running transfer in the same window
// replaces it sooner.
constexpr guint kFailureShownSeconds = 8;

// The progress bar at the bottom of a window's page.
struct Bar {
  // The three widgets are borrowed: the overlay built in frame() holds the box, and the box holds
  // the other two.
  GtkWidget* box;
  GtkWidget* label;
  GtkWidget* progress;
  // Its callback gets the address of this Bar, so destroying the Bar also removes the timer.
  glib::Source hide_timer;
};

Bar* bar_of(WebKitWebView* view) {
  // Null for a view that has gone or was never framed; callers then skip the display.
  return view ? static_cast<Bar*>(g_object_get_data(G_OBJECT(view), "zk-download-bar")) : nullptr;
}

std::string downloads_folder() {
  // GLib returns null when the user has no download folder configured; the fallback is then
  // "Downloads" in the home folder.
  if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return std::string(g_get_home_dir()) + "/Downloads";
}

// Why a download failed, in a few words.
std::string failure_reason(const GError* error) {
  if (!error) return "the transfer did not complete";
  const std::string message = error->message ? error->message : "";
  // The text is searched as well, to catch a full disk that is reported under another error domain
  // or code.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE) ||
      message.find("No space left") != std::string::npos) {
    return "not enough space";
  }
  return message.empty() ? std::string("the transfer failed") : message;
}

std::string scheme_of(const std::string& uri) {
  const auto scheme = glib::Chars::adopt(g_uri_parse_scheme(uri.c_str()));
  // An address without a scheme gives an empty string, which admitted() refuses.
  return scheme ? scheme.get() : "";
}

}  // namespace

// Made in on_started() and deleted in on_finished(). Signal handlers and the weak pointer hold its
// address, so it must stay where it was allocated and cannot be copied.
struct Downloads::Transfer {
  Downloads& owner;
  glib::Object<WebKitDownload> download;  // held until the download has finished
  WebKitWebView* view;                    // weak: cleared when the view goes
  std::string name;                       // safe file name the download is saved under
  std::string temporary;                  // where the bytes are written until complete
  bool failed = false;
  std::string reason;  // why it failed, when known

  Transfer(Downloads& o, WebKitDownload* d, WebKitWebView* v)
      : owner(o), download(glib::Object<WebKitDownload>::ref(d)), view(v) {
    // GLib sets `view` to null through this address when the view is destroyed.
    if (view) g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
  ~Transfer() {
    // Without this, a view that outlives the transfer would later write null into freed memory. A
    // null `view` has no registration left to remove.
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    // Matches the handlers whose data is this transfer. The "finished" handler carries the
    // Downloads object instead and is not touched.
    g_signal_handlers_disconnect_matched(download.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                         nullptr, this);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Removes what was written so far; the temporary name is ours alone.
  void discard() {
    // An empty path means that nothing was created or it is already removed, so a second call,
    // from on_finished() after "failed", does nothing.
    if (!temporary.empty()) unlink(temporary.c_str());
    temporary.clear();
  }
};

Downloads::Downloads(DesktopNotifier& notifier, Hooks hooks)
    : notifier_(notifier), hooks_(std::move(hooks)) {}

void Downloads::attach(WebKitWebContext* context, GuiHost& host) {
  // Until this is set, admitted() refuses every download.
  host_ = &host;
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                     static_cast<Downloads*>(self)->on_started(download);
                   }),
                   this);
}

GtkWidget* Downloads::frame(WebKitWebView* view) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  auto* bar =
      glib::set_owned_data(G_OBJECT(view), "zk-download-bar",
                           std::make_unique<Bar>(Bar{gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12),
                                                     gtk_label_new(nullptr),
                                                     gtk_progress_bar_new(),
                                                     {}}));
  gtk_style_context_add_class(gtk_widget_get_style_context(bar->box), "osd");
  gtk_widget_set_halign(bar->box, GTK_ALIGN_END);
  gtk_widget_set_valign(bar->box, GTK_ALIGN_END);
  gtk_widget_set_margin_end(bar->box, 16);
  gtk_widget_set_margin_bottom(bar->box, 16);
  g_object_set(bar->box, "margin-start", 8, "margin-top", 8, nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(bar->label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(bar->label), 48);
  gtk_widget_set_size_request(bar->progress, 160, -1);
  gtk_widget_set_valign(bar->progress, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(bar->box), bar->label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar->box), bar->progress, FALSE, FALSE, 0);
  // The order matters: the children are made visible first, then the box alone is hidden. Setting
  // no-show-all last keeps a later gtk_widget_show_all() on the window from revealing an idle bar.
  gtk_widget_show_all(bar->box);
  gtk_widget_hide(bar->box);
  gtk_widget_set_no_show_all(bar->box, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar->box);
  // Clicks on the area under the bar still reach the page.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), bar->box, TRUE);
  // After the window's navigation handler (connected first) has let a top-level response
  // through: one the engine cannot show is downloaded, where the engine would drop it.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                     if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
                         webkit_response_policy_decision_is_mime_type_supported(response)) {
                       return FALSE;
                     }
                     // The download this starts arrives at on_started() like the others and has to
                     // pass admitted() there.
                     webkit_policy_decision_download(decision);
                     return TRUE;
                   }),
                   nullptr);
  return overlay;
}

// A download is the dashboard's when its address is a dashboard page the window's navigation
// handler admits (an outside address goes to the browser there instead), or when its bytes
// come from the page itself (blob: of the page's own origin, data:) while the window shows
// the dashboard.
bool Downloads::admitted(WebKitWebView* view, const std::string& uri) {
  // No view, no hook or a view without a window label leaves this empty, and the download is
  // refused.
  const std::string label = view && hooks_.window_of ? hooks_.window_of(view) : "";
  if (label.empty() || !host_) return false;
  const std::string scheme = scheme_of(uri);
  if (scheme == "http" || scheme == "https")
    return host_->allow_navigation(label, uri, Initiator::kPage);
  if (scheme != "blob" && scheme != "data") return false;
  const char* shown = webkit_web_view_get_uri(view);
  const std::string page = shown ? shown : "";
  const std::string page_origin = web_origin(page);
  // For page-made bytes, the page now shown has to be one that the host would let this window
  // open.
  if (page_origin.empty() || !host_->allow_navigation(label, page, Initiator::kPage)) return false;
  // A data: address names no origin, so the checks on the page decide alone. For a blob, substr(5)
  // drops "blob:" and leaves the address that carries its origin.
  return scheme == "data" || web_origin(uri.substr(5)) == page_origin;
}

void Downloads::on_started(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (!admitted(view, uri ? uri : "")) {
    // No Transfer or handler exists yet, so a refused download ends without a bar or a message.
    webkit_download_cancel(download);
    return;
  }
  auto* transfer = new Transfer(*this, download, view);
  // Filed before show_progress() below, which counts the transfers in this map.
  transfers_[download] = transfer;

  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer data) -> gboolean {
                     auto* t = static_cast<Transfer*>(data);
                     // A missing suggestion becomes an empty one, for which safe_file_name()
                     // returns "download".
                     t->name = downloads::safe_file_name(suggested ? suggested : "");
                     auto temporary = downloads::create_temporary(downloads_folder());
                     if (!temporary) {
                       // Set before the cancel, because "failed" fills in only an empty reason;
                       // the user then reads why the file could not be created, not that the
                       // download was cancelled.
                       t->reason = temporary.error().message;
                       webkit_download_cancel(d);
                       return TRUE;
                     }
                     t->temporary = *temporary;
                     // The temporary file is ours: the engine writes into it.
                     webkit_download_set_allow_overwrite(d, TRUE);
                     webkit_download_set_destination(d, t->temporary.c_str());
                     return TRUE;
                   }),
                   transfer);
  g_signal_connect(download, "received-data",
                   G_CALLBACK(+[](WebKitDownload*, guint64, gpointer data) {
                     auto* t = static_cast<Transfer*>(data);
                     t->owner.show_progress(t->view);
                   }),
                   transfer);
  g_signal_connect(download, "failed",
                   G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) {
                     auto* t = static_cast<Transfer*>(data);
                     // Only recorded here: the engine emits "finished" after "failed" as well, and
                     // on_finished() does the reporting.
                     t->failed = true;
                     if (t->reason.empty()) t->reason = failure_reason(error);
                     t->discard();
                   }),
                   transfer);
  // Connected with the Downloads object as its data, since this handler deletes the Transfer.
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer self) {
                     static_cast<Downloads*>(self)->on_finished(d);
                   }),
                   this);
  // Shows the bar at once, as "a file" while no name has been decided.
  show_progress(view);
}

void Downloads::on_finished(WebKitDownload* download) {
  auto found = transfers_.find(download);
  if (found == transfers_.end()) return;
  // From here on each return deletes the transfer. Its entry leaves the map first, so that
  // show_progress() no longer counts it.
  std::unique_ptr<Transfer> transfer(found->second);
  transfers_.erase(found);
  WebKitWebView* view = transfer->view;
  // A connection that closes early can end a download as if complete: fewer bytes than the
  // server announced is a failure. (A compressed body may decode to more, never to fewer.)
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 announced = response ? webkit_uri_response_get_content_length(response) : 0;
  // With 1000 bytes announced and 900 received the download has failed. An announced length of 0
  // means it is unknown, and the check is skipped.
  if (announced > 0 && webkit_download_get_received_data_length(download) < announced) {
    transfer->failed = true;
  }
  // An empty temporary path without a failure means no destination was ever set, so there is no
  // file to move.
  if (transfer->failed || transfer->temporary.empty()) {
    transfer->discard();
    show_failure(view, transfer->name,
                 transfer->reason.empty() ? "the transfer did not complete" : transfer->reason);
    return;
  }
  // The temporary file was made in the download folder too, so this is a rename and not a copy.
  // The name actually used may carry a number, which is why the notice takes its path from the
  // result.
  auto saved = downloads::move_into_place(transfer->temporary, downloads_folder(), transfer->name);
  if (!saved) {
    transfer->discard();
    show_failure(view, transfer->name, saved.error().message);
    return;
  }
  transfer->temporary.clear();
  transfer.reset();
  show_progress(view);
  notify_saved(*saved);
}

void Downloads::show_progress(WebKitWebView* view) {
  Bar* bar = bar_of(view);
  if (!bar) return;
  std::vector<Transfer*> running;
  for (auto& [download, transfer] : transfers_) {
    // Each window's bar sums up the downloads of its own view.
    if (transfer->view == view) running.push_back(transfer);
  }
  if (running.empty()) {
    // A pending timer means that a failure message is on show; the timer hides it in its own time.
    if (!bar->hide_timer) gtk_widget_hide(bar->box);
    return;
  }
  // A running transfer takes the bar over from a failure message, whose timer would otherwise hide
  // the progress.
  bar->hide_timer.reset();
  guint64 received = 0;
  guint64 expected = 0;
  bool known = true;
  for (auto* t : running) {
    received += webkit_download_get_received_data_length(t->download.get());
    WebKitURIResponse* response = webkit_download_get_response(t->download.get());
    const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
    // One unknown length makes the total meaningless, so the bar then pulses. With all lengths
    // known, 50 of 100 bytes and 100 of 300 give 150 / 400, or 0.375.
    if (length == 0) known = false;
    expected += length;
  }
  const std::string what =
      running.size() == 1 ? (running[0]->name.empty() ? std::string("a file") : running[0]->name)
                          : std::to_string(running.size()) + " files";
  gtk_label_set_text(GTK_LABEL(bar->label), ("Downloading " + what).c_str());
  if (known && expected > 0) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar->progress),
                                  static_cast<double>(received) / static_cast<double>(expected));
  } else {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar->progress));
  }
  gtk_widget_show(bar->box);
}

void Downloads::show_failure(WebKitWebView* view, const std::string& name,
                             const std::string& reason) {
  const std::string what = name.empty() ? std::string("The download") : name;
  // Written before the bar is looked up, so the failure is on record even when the window has
  // gone.
  std::fprintf(stderr, "a download failed (%s): %s\n", reason.c_str(), what.c_str());
  std::fflush(stderr);
  Bar* bar = bar_of(view);
  if (!bar) return;
  gtk_label_set_text(GTK_LABEL(bar->label), (what + " could not be downloaded: " + reason).c_str());
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar->progress), 0);
  gtk_widget_show(bar->box);
  // Giving the timer a new source removes the earlier one, so a second failure gets its full time
  // on screen.
  bar->hide_timer.reset(g_timeout_add_seconds(
      kFailureShownSeconds,
      +[](gpointer data) -> gboolean {
        auto* shown = static_cast<Bar*>(data);
        // Returning G_SOURCE_REMOVE ends the source. The id is forgotten first, or a later reset
        // would try to remove a source that no longer exists.
        shown->hide_timer.ended();
        gtk_widget_hide(shown->box);
        return G_SOURCE_REMOVE;
      },
      bar));
}

void Downloads::notify_saved(const std::string& path) {
  const std::string name = glib::Chars::adopt(g_path_get_basename(path.c_str())).get();
  // The handler keeps its own copies of the hook and the path, since the user may pick the action
  // long after the transfer is deleted.
  notifier_.show("Download complete", name, {{"reveal", "Show in folder"}},
                 [reveal = hooks_.reveal, path](const std::string& action) {
                   if (action == "reveal" && reveal) reveal(path);
                 });
}

}  // namespace zk::host
