#pragma once
// The update check (update/README.md), the same on every platform: at start and every
// checkHours, in the background, the signature and then the manifest are fetched with their
// size limits and checked; a newer release's artifact is downloaded into the cache, resumed
// when an earlier try was cut, checked against the manifest and announced. A failure is one
// line on stderr and a later retry (backing off), never a dialog.
//
// What differs between platforms is only how a GET is made and how a timer runs: a
// `Transport`. Everything the checker does happens on its owner's thread (the event loop's).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/semver.hpp"
#include "update/manifest.hpp"
#include "update/schedule.hpp"
#include "update/settings.hpp"

namespace zk::update {

// The start of an answer: its status and the headers the checker reads.
struct ResponseStart {
  unsigned status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::uint64_t> range_start;  // the first byte a Content-Range names
};

// A platform's HTTP client and timer, as the checker uses them.
class Transport {
 public:
  struct Handlers {
    // Once, with the answer's start. A failure stops the request.
    std::function<Result<void>(const ResponseStart&)> start;
    // Each piece of the body, in order. A failure stops the request.
    std::function<Result<void>(std::span<const std::uint8_t>)> chunk;
    // Once, last, with how the request ended: a failure of start or chunk, of the transport,
    // or success once the whole body was handed to chunk.
    std::function<void(Result<void>)> end;
  };

  virtual ~Transport() = default;

  // Starts a GET of `url` (with the Range header `range` when given) that follows no
  // redirect. `start` and `chunk` may run on another thread than the owner's, never two at
  // once; `end` runs on the owner's thread. None of them runs once the transport is gone.
  virtual void get(const std::string& url, const std::optional<std::string>& range,
                   Handlers handlers) = 0;

  // Runs `task` on the owner's thread after `wait` (zero: once the owner's thread is idle).
  // At most one is pending; none runs once the transport is gone.
  virtual void after(std::chrono::seconds wait, std::function<void()> task) = 0;
};

// Where this platform's copy keeps what the check needs, and which artifact it takes.
struct Placement {
  std::string platform;              // kLinuxDeb, kWindowsInstaller
  std::string extension;             // of the kept artifact: ".deb", ".exe"
  std::filesystem::path state_file;  // the rollback guard (`<data>/updates.json`)
  std::filesystem::path folder;      // the artifacts (`<cache>/updates`)

  // The profile's places: `<data_dir>/updates.json` and `<cache_dir>/updates`.
  static Placement in_profile(std::string_view platform, std::string extension,
                              const std::filesystem::path& data_dir,
                              const std::filesystem::path& cache_dir) {
    return Placement{std::string(platform), std::move(extension), data_dir / "updates.json",
                     cache_dir / "updates"};
  }
};

class Checker {
 public:
  // On the owner's thread, with the version and the verified artifact's path (which the
  // checker has already named on stderr).
  using Announce =
      std::function<void(const std::string& version, const std::filesystem::path& artifact)>;

  // Fails when a key or the running version is not valid.
  static Result<std::unique_ptr<Checker>> create(const Settings& settings, Placement placement,
                                                 std::unique_ptr<Transport> transport,
                                                 Announce announce);
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;
  ~Checker() = default;

  // The first check, once the owner's thread is idle (the window is already up); then every
  // checkHours, or sooner after a failure.
  void start();

 private:
  Checker(Settings settings, std::vector<PublicKey> keys, SemVer running, Placement placement,
          std::unique_ptr<Transport> transport, Announce announce);
  void check();
  void on_manifest(const std::vector<std::uint8_t>& signature,
                   const std::vector<std::uint8_t>& manifest);
  void download(const Offer& offer);
  void announce(const std::string& version, const std::filesystem::path& artifact);
  // Schedules the next check; a failure is one line on stderr.
  void finished(Result<void> outcome);
  void schedule(std::chrono::seconds wait);
  // GETs `url` into memory, refusing more than `limit` bytes.
  void fetch(const std::string& url, std::size_t limit,
             std::function<void(Result<std::vector<std::uint8_t>>)> done);

  Settings settings_;
  std::vector<PublicKey> keys_;
  SemVer running_version_;
  Placement placement_;
  std::unique_ptr<Transport> transport_;
  Announce announce_;
  CheckSchedule schedule_;
  std::string announced_;
  bool started_ = false;
};

}  // namespace zk::update
