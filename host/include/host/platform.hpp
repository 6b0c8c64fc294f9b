#pragma once
// Everything a platform provides to the portable host, as one record: the facts of its local
// origin and command bridge, its folders, process start, the single-instance claim, scheme
// registration, opening targets, the event loop and the GUI backend. The core assembles the
// running platform's record (native_platform) from what its backend defines
// (host/native_parts.hpp); App takes it through Backends, where a test replaces any part.
// The core derives the rest (the local-origin rules, the folders named after the
// application, the web engine's profile folders) from it, once, for every platform.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/intake.hpp"
#include "base/result.hpp"
#include "host/backend.hpp"

namespace zk::host {

// ---- Facts -----------------------------------------------------------------------------

// Where the application's own pages are served and where pages send their commands.
struct OriginFacts {
  // The local origin: "<local_scheme>://<local_host>". A scheme the application serves
  // itself, or "https" when the engine serves the local pages on a web scheme; then the
  // local origin follows the caller's scheme ("http" or "https").
  std::string local_scheme;
  std::string local_host;
  bool local_scheme_is_web = false;
  // The command bridge's scheme, its URL (the URL-encoded command is appended) and the name
  // of its script message channel.
  std::string bridge_scheme;
  std::string bridge_url;
  std::string message_channel;
};

// ---- Folders -----------------------------------------------------------------------------

// The per-user folders the platform knows; the application's own ones are these folders
// with the application identifier appended (the core does that).
enum class KnownFolder { kHome, kTemp, kData, kLocalData, kConfig, kCache };

// ---- Single instance -------------------------------------------------------------------

namespace single_instance {

struct Timing {
  // How long a later launch waits for the running instance's answer.
  std::chrono::milliseconds reply_wait{5000};
  // How long the running instance waits for a connected launch to send its whole record.
  std::chrono::milliseconds record_wait{2000};
};

// Called on the event loop's thread for each complete record; the answer is sent after it
// returns.
using RecordHandler = std::function<void(std::uint32_t kind, std::string_view data)>;

// What a first instance holds: the instance lock and the hand-off channel served on the
// event loop. Destroying it is the exit cleanup.
class Ownership {
 public:
  virtual ~Ownership() = default;
};

enum class Role {
  kFirst,      // this launch holds the lock and serves hand-offs
  kHandedOff,  // the running instance took this launch's record and answered
  kOrdinary,   // an instance holds the lock but has no channel: run on without either
};

struct Claim {
  Role role = Role::kFirst;
  std::unique_ptr<Ownership> ownership;  // kFirst only (may be empty when the lock failed)
};

}  // namespace single_instance

// ---- Link schemes ------------------------------------------------------------------------

// Registration of the application's custom URL schemes with the desktop for the current user.
class SchemeRegistrar {
 public:
  virtual ~SchemeRegistrar() = default;
  // Makes the running executable the current user's handler of links of `scheme`.
  virtual Result<void> register_scheme(std::string_view scheme) = 0;
  // Removes the current user's registration of `scheme`.
  virtual Result<void> unregister_scheme(std::string_view scheme) = 0;
  // True when links of `scheme` start the running executable.
  virtual Result<bool> is_registered(std::string_view scheme) = 0;
};

struct SchemeRegistrarOptions {
  std::string app_identifier;  // names the registration
  std::string display_name;    // what the desktop may show for the handler
};

// A URL scheme name: an ASCII letter, then ASCII letters, digits, "+", "-" or ".". Scheme
// names end up in file names and registry paths, so nothing else is ever registered.
bool is_valid_scheme_name(std::string_view name);

// ---- Opening targets -----------------------------------------------------------------------

// Receives the outcome of one opening, exactly once: at once when it is known at once,
// otherwise later on the event loop's thread. An error carries the system's text.
using OpenCompletion = std::function<void(Result<void>)>;

// One folder to show in the file manager, with the items to select in it (absolute paths).
struct RevealFolder {
  std::string folder;
  std::vector<std::string> items;

  friend bool operator==(const RevealFolder&, const RevealFolder&) = default;
};

// Whether a file-system path matches a scope pattern by a platform's file-name rules.
using PathPatternMatcher = std::function<bool(std::string_view pattern, std::string_view path)>;

// ---- The record ------------------------------------------------------------------------------

struct Platform {
  OriginFacts origin;
  // What separates a folder from the names inside it ("/" or "\").
  char path_separator = '/';

  // A per-user folder.
  std::function<Result<std::string>(KnownFolder folder)> known_folder;
  PathPatternMatcher path_pattern_matches;
  // Points the web engine at a private runtime folder (relative to the executable's folder);
  // an error where the engine has none.
  std::function<Result<void>(const std::string& folder)> use_private_engine_runtime;

  // Names the calling thread and installs, for it, the report that writes one line naming
  // the thread to standard error when its stack overflows, and then ends the process.
  std::function<void(const char* name)> prepare_thread;
  // Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to finish.
  // The error carries the operating system's text when the thread cannot be started.
  std::function<Result<void>(std::size_t stack_bytes, const char* name, std::function<void()> work)>
      run_on_new_thread;

  // Claims the current user's instance named after `identifier`, or, when another launch
  // holds it, hands the record (`kind`, `data`) to that instance. A running instance that
  // does not answer within the bound is an error.
  std::function<Result<single_instance::Claim>(
      const std::string& identifier, std::uint32_t kind, std::string_view data,
      single_instance::RecordHandler on_record, const single_instance::Timing& timing)>
      claim_instance;
  // Development variants only: the file to which the running instance appends each decoded
  // hand-off.
  std::function<Result<std::string>(const std::string& identifier)> hand_off_log_path;
  // The calling process's working directory as text; empty when unreadable or not UTF-8.
  std::function<std::string()> current_directory;

  // The current user's registrar of link schemes.
  std::function<std::unique_ptr<SchemeRegistrar>(SchemeRegistrarOptions options)> scheme_registrar;
  // Opens `target` (a URL or a file-system path). With no program: an existing directory is
  // shown in the file manager (or, failing that, opened), anything else goes to the
  // desktop's default handler. With a program: the program is started with `target` as its
  // one argument, never through a shell. Never blocks the event loop for long; loop thread.
  std::function<void(const std::string& target, const std::optional<std::string>& program,
                     OpenCompletion done)>
      open_target;
  // Shows each folder in the file manager with its items selected (one request per folder).
  // Reports the first failure, or success once every folder has been handled. Loop thread.
  std::function<void(std::vector<RevealFolder> folders, OpenCompletion done)> show_items;

  // The event loop on the calling thread.
  std::function<Result<std::unique_ptr<EventLoop>>()> event_loop;
  // The windows and web views; called only by a process that goes on to open windows.
  std::function<Result<std::unique_ptr<GuiBackend>>()> gui;
};

// The running platform's record: its backend's facts and services.
Platform native_platform();

// ---- Derived by the core -----------------------------------------------------------------

// How the platform's local origin tells the application's own pages from remote ones.
access::LocalOriginRules local_origin_rules(const OriginFacts& origin);

// A folder by the name pages and the application use ("Home", "Temp", "Data", "LocalData",
// "Config", "Cache", and "AppData", "AppLocalData", "AppConfig", "AppCache", which are named
// after the application identifier).
Result<std::string> known_directory(const Platform& platform, std::string_view name,
                                    const std::string& identifier);

struct ProfileDirs {
  std::string data;
  std::string cache;
};
// The web engine's per-user folders, named after the application identifier.
Result<ProfileDirs> profile_dirs(const Platform& platform, const std::string& identifier);

}  // namespace zk::host
