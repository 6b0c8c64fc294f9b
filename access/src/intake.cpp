#include "access/intake.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/glob.hpp"

namespace zk::access {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

// Compares the whole of both keys whatever their content, so the time taken says nothing
// about where a guessed key first differs.
bool invoke_keys_equal(std::string_view a, std::string_view b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    difference = static_cast<unsigned char>(difference | (x ^ y));
  }
  return difference == 0;
}

namespace {

bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns,
                             [&](const std::string& p) { return glob::match_label(p, label); });
}

struct SplitCommand {
  bool plugin;
  std::string service;  // empty for a bare command
  std::string name;     // the command name (bare: the whole command)
};

SplitCommand split_command(std::string_view command) {
  if (!command.starts_with(kPluginPrefix)) return {false, {}, std::string(command)};
  std::string_view rest = command.substr(kPluginPrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return {true, std::string(rest), {}};
  const std::string_view service = rest.substr(0, bar);
  rest.remove_prefix(bar + 1);
  // Anything after a second "|" is ignored.
  return {true, std::string(service), std::string(rest.substr(0, rest.find('|')))};
}

}  // namespace

CallerOrigin classify_caller(const url::Url& caller, const LocalOriginRules& rules) {
  CallerOrigin remote{CallerOrigin::Kind::kRemote, caller.href()};
  CallerOrigin local{CallerOrigin::Kind::kLocal, caller.href()};
  const std::string_view scheme = caller.scheme();
  const std::optional<std::string_view> host = caller.host();
  const std::string local_scheme = rules.scheme.value_or(scheme == "https" ? "https" : "http");

  // The local origins are served on their scheme's default port only: the same host on
  // another port is another origin, which the application does not serve.
  const bool default_port = !caller.port().has_value();
  // The local origin itself: scheme and host equal, the host exactly.
  if (host && default_port && scheme == local_scheme && *host == rules.host) return local;
  // A URL that is relative to the frontend URL: same scheme, host and port.
  if (rules.frontend && host && scheme == rules.frontend->scheme && *host == rules.frontend->host &&
      caller.port() == rules.frontend->port) {
    return local;
  }
  // "<served scheme>.localhost" under the local origin's scheme.
  if (host && default_port && scheme == local_scheme) {
    for (const std::string& served : rules.served_schemes) {
      if (*host == served + ".localhost") return local;
    }
  }
  return remote;
}

bool context_matches(const CommandGrant& grant, const CallerOrigin& caller) {
  if (std::holds_alternative<LocalContext>(grant.context)) return caller.is_local();
  return !caller.is_local() && std::get<RemoteContext>(grant.context).compiled.matches(caller.url);
}

bool grant_matches(const CommandGrant& grant, const CallerOrigin& caller,
                   std::string_view window_label, std::string_view webview_label) {
  return context_matches(grant, caller) &&
         (any_label_matches(grant.webview_patterns, webview_label) ||
          any_label_matches(grant.window_patterns, window_label));
}

IntakeDecision decide_intake(const IntakeRequest& request, std::string_view process_invoke_key,
                             const AccessTable& table, const LocalOriginRules& rules) {
  // 1. Who is calling.
  const CallerOrigin caller = classify_caller(request.caller_url, rules);

  // 2. The invoke key.
  if (!invoke_keys_equal(request.invoke_key, process_invoke_key)) {
    return Drop{std::string(invoke_key_mismatch_line())};
  }

  // 3. Authorization; the grants are copied out before the lock is released.
  bool refused = false;
  std::vector<CommandGrant> grants;
  {
    const auto guard = table.lock();
    const auto* denied = table.denied_grants(request.command);
    if (denied != nullptr && std::ranges::any_of(*denied, [&](const CommandGrant& g) {
          return context_matches(g, caller);
        })) {
      refused = true;
    } else if (const auto* allowed = table.allowed_grants(request.command); allowed != nullptr) {
      for (const CommandGrant& grant : *allowed) {
        if (grant_matches(grant, caller, request.window_label, request.webview_label)) {
          grants.push_back(grant);
        }
      }
      refused = grants.empty();
    } else {
      refused = true;
    }
  }

  // 4. Service and command name.
  SplitCommand split = split_command(request.command);

  // 5. Whether the authorization applies.
  const bool exempt = (!split.plugin && caller.is_local() && !table.has_app_manifest()) ||
                      request.command == kFetchChannelDataCommand;
  if (!exempt && refused) return Refuse{not_allowed_text(request.command)};

  if (split.plugin)
    return Dispatch{std::move(split.service), std::move(split.name), std::move(grants)};
  return DispatchApp{std::move(split.name), std::move(grants)};
}

std::string not_allowed_text(std::string_view full_command) {
  return "Command " + std::string(full_command) + " not allowed by ACL";
}

std::string plugin_not_found_text(std::string_view service) {
  return "plugin " + std::string(service) + " not found";
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string_view invoke_key_mismatch_line() {
  return "page call dropped: its invoke key does not match this process's key";
}

}  // namespace zk::access
