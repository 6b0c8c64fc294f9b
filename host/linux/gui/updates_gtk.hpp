#pragma once
// The update check on Linux (update/README.md): in the background, at start and every
// checkHours, through libsoup (the system's proxy and CA store). The signature and the
// manifest are checked by the update core; the .deb goes to `<cache>/updates/`, and a verified
// one is announced in the window, whose notice hands it to the desktop's package installer.
// Never a dialog, never dpkg, never root; a failure is one line on stderr and a later retry.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "glib_owner.hpp"
#include "host/backend.hpp"
#include "update/manifest.hpp"
#include "update/schedule.hpp"

namespace zk::host {

class UpdateChecker {
 public:
  // Called on the loop with the version and the verified package's path.
  using Announce = std::function<void(const std::string& version, const std::string& package)>;

  // `options.updates` must be set; its keys were checked when the shell was built.
  static Result<std::unique_ptr<UpdateChecker>> create(const GuiOptions& options,
                                                       Announce announce);
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;
  ~UpdateChecker();

  // The first check, from the loop once it is idle (the window is already up); then every
  // checkHours, or sooner after a failure.
  void start();

 private:
  struct Stream;
  UpdateChecker(const GuiOptions& options, std::vector<update::PublicKey> keys, Announce announce);
  static gboolean on_timer(gpointer data);
  void check();
  void on_manifest(std::vector<std::uint8_t> signature, std::vector<std::uint8_t> manifest);
  void download(const update::Offer& offer);
  void announce(const std::string& version, const std::string& package);
  // Schedules the next check; a failure is one line on stderr.
  void finished(Result<void> outcome);
  void schedule(std::chrono::seconds wait);
  glib::Object<SoupMessage> request(const std::string& url);
  // GETs `url` into memory, refusing more than `limit` bytes.
  void fetch(const std::string& url, std::size_t limit,
             std::function<void(Result<std::vector<std::uint8_t>>)> done);

  UpdateCheckOptions settings_;
  std::vector<update::PublicKey> keys_;
  std::string data_dir_;
  std::string updates_dir_;
  Announce announce_;
  update::CheckSchedule schedule_;
  glib::Object<SoupSession> session_;
  glib::Object<GCancellable> cancellable_;
  glib::Object<GTlsCertificate> trusted_;  // development variants only
  std::optional<std::string> trusted_host_;
  std::string announced_;
  guint timer_ = 0;
  bool running_ = false;
};

// Shows, over `view`'s page, that `version` is ready, with "Install update", which hands
// `package` to the desktop's handler of Debian packages through the opener's desktop service
// (that handler asks the user for the right to install).
void show_update_notice(WebKitWebView* view, const std::string& version,
                        const std::string& package);

}  // namespace zk::host
