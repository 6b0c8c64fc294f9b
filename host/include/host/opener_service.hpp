#pragma once
// The opener service: hands URLs and paths to the desktop (default browser, registered
// handlers, the file manager) or to a named program, for the application's own code and for
// pages through the commands "open_url", "open_path" and "reveal_item_in_dir"; and adds the
// link-interception script to every page.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/access_table.hpp"
#include "base/result.hpp"
#include "host/platform.hpp"
#include "host/service.hpp"

namespace zk::host {

// The decisions behind the opener's page commands. They touch nothing but the file system's
// existence checks, so each can be tested on its own.
namespace opener {

// The program rule of a scope entry. In the entry's JSON it is the member "app": absent or
// null for the default rule, true or false for the yes/no flag, a text for a program name.
struct DefaultProgram {
  friend bool operator==(DefaultProgram, DefaultProgram) = default;
};
using ProgramRule = std::variant<DefaultProgram, bool, std::string>;

// One entry of the opener's scope: {"url": glob, "app": rule} or {"path": glob, "app": rule}.
struct ScopeEntry {
  enum class Kind { kUrl, kPath };
  Kind kind;
  std::string pattern;
  ProgramRule program;

  friend bool operator==(const ScopeEntry&, const ScopeEntry&) = default;
};

struct Scope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

// The page's program name that stands for "no program": it is dropped once the scope has
// accepted the call.
inline constexpr std::string_view kInAppBrowser = "inAppBrowser";

Result<ScopeEntry> read_scope_entry(const nlohmann::json& entry);

// The entries a call may use: those of the scopes that its grants name, then those of the
// service's global scope. An entry that cannot be read fails the call (nothing is opened on
// a scope only partly understood).
Result<Scope> collect_scope(const access::AccessTable& table,
                            const std::vector<access::CommandGrant>& grants,
                            std::string_view service);

// Whether a rule accepts a call that names `program` (nothing: no program named).
bool program_accepts(const ProgramRule& rule, const std::optional<std::string>& program);

// An entry matches a URL only when it is a URL entry whose glob ("*" any run of characters)
// matches the whole text; a path entry only when it is a path entry whose pattern matches by
// the platform's file-name rules (`matches`). The program rule must accept the call in both
// cases.
bool entry_matches_url(const ScopeEntry& entry, std::string_view url,
                       const std::optional<std::string>& program);
bool entry_matches_path(const ScopeEntry& entry, std::string_view path,
                        const std::optional<std::string>& program,
                        const PathPatternMatcher& matches);

// What an admitted call hands to open_target.
struct OpenRequest {
  std::string target;
  std::optional<std::string> program;

  friend bool operator==(const OpenRequest&, const OpenRequest&) = default;
};

// "open_url" and "open_path" for the call's arguments: the request to open, or the text the
// page receives (a refusal, or a fault in the arguments). Paths match by `matches`.
Result<OpenRequest> decide_open_url(const Scope& scope, const nlohmann::json& args);
Result<OpenRequest> decide_open_path(const Scope& scope, const nlohmann::json& args,
                                     const PathPatternMatcher& matches);

// The refusal texts.
std::string url_refusal_text(std::string_view url, const std::optional<std::string>& program);
std::string path_refusal_text(std::string_view path, const std::optional<std::string>& program);

using host::RevealFolder;

// "reveal_item_in_dir": gathers "paths" and "path", makes each absolute, checks that it
// exists and groups the items by their parent folder, in the order folders first appear.
Result<std::vector<RevealFolder>> plan_reveal(const nlohmann::json& args);

}  // namespace opener

class OpenerService final : public Service {
 public:
  std::string_view name() const override { return "opener"; }
  Result<void> start(App& app, const nlohmann::json* section) override;
  std::vector<std::string> page_scripts(const App& app) const override;
  bool handle(App& app, PageCall& call, Responder& respond) override;
  // Opens a target through the platform (Platform::open_target), for the application's
  // callbacks and the opener's page commands. Once started.
  void open(const std::string& target, const std::optional<std::string>& program,
            OpenCompletion done = {});

 private:
  decltype(Platform::open_target) open_target_;
};

}  // namespace zk::host
