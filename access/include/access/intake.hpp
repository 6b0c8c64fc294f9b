#pragma once
// The portable part of the page command bridge: what to do with one page call, decided from
// the caller's URL, the invoke key it carries, the calling window and webview, and the table.
// The platform bridge turns the decision into a reply (or none) and a dispatch.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "access/access_table.hpp"
#include "base/url.hpp"

namespace zk::access {

// The bridge's own command for fetching channel data; authorization never refuses it.
inline constexpr std::string_view kFetchChannelDataCommand = "__zk_fetch_channel_data";

// How the platform serves the application's own local origin, so one classifier serves
// every platform.
struct LocalOriginRules {
  // The local origin's scheme, or nothing when it follows the caller: "https" for an https
  // caller, else "http" (the form used where local pages are served on http(s)://<host>).
  std::optional<std::string> scheme;
  // The local origin's host, compared for exact equality.
  std::string host;
  // The web-engine schemes the application serves itself; "<scheme>.localhost" under the
  // local origin's scheme is local too.
  std::vector<std::string> served_schemes;
  // The frontend URL's scheme, host and port when pages are loaded from somewhere other than
  // the local origin; a caller on the same scheme, host and port is local. Nothing when the
  // frontend is the local origin itself.
  struct Frontend {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
  };
  std::optional<Frontend> frontend;
};

struct CallerOrigin {
  enum class Kind { kLocal, kRemote };
  Kind kind;
  std::string url;  // the caller URL's serialization (what a remote pattern is matched against)

  bool is_local() const { return kind == Kind::kLocal; }
};

CallerOrigin classify_caller(const url::Url& caller, const LocalOriginRules& rules);

// Whether a grant covers a caller, by context alone (the denial rule) or by context and the
// calling window's or webview's label.
bool context_matches(const CommandGrant& grant, const CallerOrigin& caller);
bool grant_matches(const CommandGrant& grant, const CallerOrigin& caller,
                   std::string_view window_label, std::string_view webview_label);

struct IntakeRequest {
  std::string_view command;
  std::string_view invoke_key;
  const url::Url& caller_url;
  std::string_view window_label;
  std::string_view webview_label;
};

// The call is dropped without a reply; the bridge writes `log_line` to standard error.
struct Drop {
  std::string log_line;
};
// The call is answered with a failure whose value is the JSON string `text`.
struct Refuse {
  std::string text;
};
// The call goes to service `service` as command `command`, with the grants found.
struct Dispatch {
  std::string service;
  std::string command;
  std::vector<CommandGrant> grants;
};
// A bare command goes to the application's handler.
struct DispatchApp {
  std::string command;
  std::vector<CommandGrant> grants;
};
using IntakeDecision = std::variant<Drop, Refuse, Dispatch, DispatchApp>;

// Runs the call-intake checks in order: classify the caller, check the invoke key, authorize
// against the table (under its lock), split the command, and decide whether the
// authorization applies.
IntakeDecision decide_intake(const IntakeRequest& request, std::string_view process_invoke_key,
                             const AccessTable& table, const LocalOriginRules& rules);

// The reply texts.
std::string not_allowed_text(std::string_view full_command);   // "Command X not allowed by ACL"
std::string plugin_not_found_text(std::string_view service);   // "plugin X not found"
std::string command_not_found_text(std::string_view command);  // "Command X not found"
// Whether a call's invoke key equals the process's, byte for byte, in a time that does not
// depend on where they differ.
bool invoke_keys_equal(std::string_view given, std::string_view expected);
// The line written when a call's invoke key does not match; it names neither key.
std::string_view invoke_key_mismatch_line();

}  // namespace zk::access
