// OpenTarget on Linux, through GIO: the desktop's default handler of a URI, the file
// manager's org.freedesktop.FileManager1 interface for folders, and g_spawn for a named
// program. The slow parts (bus connection, D-Bus call, handler launch) are asynchronous.
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop_services.hpp"
#include "glib_owner.hpp"

namespace zk::host::desktop {

namespace {

// The file manager is asked only briefly; a folder is opened instead when it does not answer.
constexpr int kShowItemsTimeoutMs = 3000;

void finish(OpenCompletion& done, Result<void> outcome) {
  if (done) done(std::move(outcome));
}

struct Request {
  std::string uri;  // what is opened (for a folder: the folder's file URI)
  OpenCompletion done;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  glib::Error error;
  if (!g_app_info_launch_default_for_uri_finish(result, error.out())) {
    return finish(request->done, fail("opening " + request->uri + ": " + glib::message(error)));
  }
  finish(request->done, {});
}

void launch_default(std::unique_ptr<Request> request) {
  const std::string uri = request->uri;
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, &on_launched,
                                          request.release());
}

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  glib::Error error;
  auto reply = glib::Variant::adopt(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  // No file manager answered: open the folder with its default handler instead.
  if (!reply) return launch_default(std::move(request));
  finish(request->done, {});
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  glib::Error error;
  auto bus = glib::Object<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  if (!bus) return launch_default(std::move(request));
  const char* uris[] = {request->uri.c_str(), nullptr};
  GVariant* arguments = g_variant_new("(^ass)", uris, "");
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", arguments, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &on_shown,
                         request.release());
}

Result<std::string> path_uri(const std::filesystem::path& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail("resolving " + path.string() + ": " + ec.message());
  glib::Error error;
  auto uri = glib::Chars::adopt(g_filename_to_uri(absolute.c_str(), nullptr, error.out()));
  if (!uri) return fail(glib::message(error));
  return std::string(uri.get());
}

// One reveal_item_in_dir request: its folders are shown one after the other.
struct RevealJob {
  std::vector<RevealFolder> folders;
  std::size_t next = 0;
  OpenCompletion done;
  glib::Object<GDBusConnection> bus;  // empty when there is no session bus
};

void reveal_next(std::unique_ptr<RevealJob> job);

// The file manager did not answer: open the folder with its default handler instead, as
// open_target does for a folder.
void open_folder_instead(std::unique_ptr<RevealJob> job) {
  auto uri = path_uri(job->folders[job->next].folder);
  if (!uri) return finish(job->done, std::unexpected(uri.error()));
  RevealJob* pending = job.release();
  // The completion runs exactly once, and takes the job back.
  launch_default(std::make_unique<Request>(Request{std::move(*uri), [pending](Result<void> r) {
                                                     std::unique_ptr<RevealJob> owned(pending);
                                                     if (!r)
                                                       return finish(owned->done, std::move(r));
                                                     ++owned->next;
                                                     reveal_next(std::move(owned));
                                                   }}));
}

void on_folder_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
  glib::Error error;
  auto reply = glib::Variant::adopt(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (!reply) return open_folder_instead(std::move(job));
  ++job->next;
  reveal_next(std::move(job));
}

void reveal_next(std::unique_ptr<RevealJob> job) {
  if (job->next == job->folders.size()) return finish(job->done, {});
  if (!job->bus) return open_folder_instead(std::move(job));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& item : job->folders[job->next].items) {
    auto uri = path_uri(item);
    if (!uri) {
      g_variant_builder_clear(&uris);
      return finish(job->done, std::unexpected(uri.error()));
    }
    g_variant_builder_add(&uris, "s", uri->c_str());
  }
  GVariant* arguments = g_variant_new("(ass)", &uris, "");
  GDBusConnection* bus = job->bus.get();
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", arguments, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &on_folder_shown,
                         job.release());
}

void on_reveal_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
  // Without a session bus every folder is opened instead; the error itself is not needed.
  glib::Error error;
  job->bus = glib::Object<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  reveal_next(std::move(job));
}

}  // namespace

void show_items_in_folders(std::vector<RevealFolder> folders, OpenCompletion done) {
  if (folders.empty()) return finish(done, {});
  auto job = std::make_unique<RevealJob>();
  job->folders = std::move(folders);
  job->done = std::move(done);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_reveal_bus, job.release());
}

void open_target(const std::string& target, const std::optional<std::string>& program,
                 OpenCompletion done) {
  if (program) {
    // An argument vector, not a command line: nothing in the target is ever interpreted.
    const char* argv[] = {program->c_str(), target.c_str(), nullptr};
    glib::Error error;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib detaches the child, so no zombie is left.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                       nullptr, nullptr, error.out())) {
      return finish(done, fail("starting " + *program + ": " + glib::message(error)));
    }
    return finish(done, {});
  }
  if (target.empty()) return finish(done, fail("nothing to open: the target is empty"));

  std::error_code ec;
  if (std::filesystem::is_directory(target, ec)) {
    auto uri = path_uri(target);
    if (!uri) return finish(done, std::unexpected(uri.error()));
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, new Request{*uri, std::move(done)});
    return;
  }
  // A URI goes to its scheme's handler as it is; anything else is taken as a file path.
  std::string uri = target;
  if (!glib::Chars::adopt(g_uri_parse_scheme(target.c_str()))) {
    auto file_uri = path_uri(target);
    if (!file_uri) return finish(done, std::unexpected(file_uri.error()));
    uri = std::move(*file_uri);
  }
  launch_default(std::make_unique<Request>(Request{std::move(uri), std::move(done)}));
}

}  // namespace zk::host::desktop
