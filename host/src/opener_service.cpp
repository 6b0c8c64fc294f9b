/*
 * Decides whether a page may open a URL or path, and hands what is admitted to the desktop. For an
 * open command, handle gathers the scope from the call's grants and the service's global entries,
 * a decide function checks the arguments against it, and the request goes through open to the
 * function that start took from the platform, so start has to run first. A reveal command is
 * instead planned as items grouped by parent folder. Bad arguments and refusals are answered at
 * once; otherwise the completion handed along sends the reply. open itself consults no scope.
 */
#include "host/opener_service.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/glob.hpp"
#include "host/app.hpp"
#include "host/page_scripts.hpp"

namespace zk::host {

namespace opener {

namespace {

using nlohmann::json;

// Without this check a list or a number would look like an object with no members, because find on
// a non-object just returns end.
Result<void> require_object(const json& args) {
  if (!args.is_object()) return fail("the arguments must be a JSON object");
  return {};
}

// A text argument that may be missing; null counts as missing.
Result<std::optional<std::string>> optional_text(const json& args, const char* name) {
  // There are three outcomes to tell apart: an error for a value of the wrong type, an empty
  // optional for a missing one, and the text itself.
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return fail(std::string("invalid argument \"") + name + "\": expected text");
  return std::optional<std::string>(it->get<std::string>());
}

// Only a missing or null argument is refused here; an empty text passes and is left to the caller.
Result<std::string> required_text(const json& args, const char* name) {
  auto value = optional_text(args, name);
  if (!value) return std::unexpected(value.error());
  if (!*value) return fail(std::string("missing argument \"") + name + "\"");
  return std::move(**value);
}

// Stops at the first malformed entry, leaving the earlier ones in the list, so a caller that gets
// an error has to drop the whole scope, as collect_scope does.
Result<void> append_entries(std::vector<ScopeEntry>& into, const std::vector<json>& entries) {
  for (const auto& raw : entries) {
    auto entry = read_scope_entry(raw);
    if (!entry) return std::unexpected(entry.error());
    into.push_back(std::move(*entry));
  }
  return {};
}

Result<void> append_scope(Scope& into, const access::Scope& from) {
  if (auto ok = append_entries(into.allow, from.allow); !ok) return ok;
  return append_entries(into.deny, from.deny);
}

// Deny first: one matching deny entry refuses the call whatever the allow list holds.
template <class Matches>
bool admitted(const Scope& scope, Matches matches) {
  for (const auto& entry : scope.deny) {
    if (matches(entry)) return false;
  }
  for (const auto& entry : scope.allow) {
    if (matches(entry)) return true;
  }
  // No match means refusal, so an empty scope admits nothing.
  return false;
}

std::string with_suffix(const std::optional<std::string>& program) {
  return program ? " with " + *program : std::string();
}

// Paths cross this file as UTF-8 text; std::filesystem's narrow strings are the system code
// page on Windows, so conversions go through the UTF-8 forms.
std::filesystem::path path_from_text(std::string_view text) {
  // The char8_t string is what tells std::filesystem that the bytes are UTF-8 on every platform.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The page's "inAppBrowser" means the default handler; any other name stays.
std::optional<std::string> program_to_run(std::optional<std::string> program) {
  if (program && *program == kInAppBrowser) return std::nullopt;
  return program;
}

}  // namespace

// Turns one JSON entry into a typed rule and rejects whatever it can't read exactly, so a mistake
// in a scope surfaces as an error rather than as a rule with another meaning.
Result<ScopeEntry> read_scope_entry(const json& entry) {
  if (!entry.is_object())
    return fail("an opener scope entry is not a JSON object: " + entry.dump());
  const bool has_url = entry.contains("url");
  const bool has_path = entry.contains("path");
  // Equal flags cover both bad cases at once: neither member present, or both.
  if (has_url == has_path) {
    return fail("an opener scope entry needs exactly one of \"url\" and \"path\": " + entry.dump());
  }
  const json& pattern = has_url ? entry.at("url") : entry.at("path");
  if (!pattern.is_string()) return fail("an opener scope pattern is not text: " + entry.dump());
  // A misspelt "app" would otherwise be dropped silently and leave the entry with the default
  // program rule.
  for (const auto& [key, value] : entry.items()) {
    if (key != "url" && key != "path" && key != "app") {
      return fail("an opener scope entry has the unknown member \"" + key + "\": " + entry.dump());
    }
  }
  // A missing or null "app" keeps this rule, which accepts only calls that name no program.
  ProgramRule program = DefaultProgram{};
  if (auto app = entry.find("app"); app != entry.end() && !app->is_null()) {
    if (app->is_boolean()) {
      program = app->get<bool>();
    } else if (app->is_string()) {
      program = app->get<std::string>();
    } else {
      return fail("an opener scope entry's \"app\" is neither true, false nor text: " +
                  entry.dump());
    }
  }
  return ScopeEntry{has_url ? ScopeEntry::Kind::kUrl : ScopeEntry::Kind::kPath,
                    pattern.get<std::string>(), std::move(program)};
}

// Joins the scopes of all the call's grants with the service's global one into a single allow list
// and a single deny list, so a deny entry from one source overrides an allow entry from another.
// Grants without a scope, and ids the table doesn't know, add nothing. One malformed entry fails
// the whole collection.
Result<Scope> collect_scope(const access::AccessTable& table,
                            const std::vector<access::CommandGrant>& grants,
                            std::string_view service) {
  Scope scope;
  for (const auto& grant : grants) {
    if (!grant.scope_id) continue;
    if (const access::Scope* found = table.command_scope(*grant.scope_id)) {
      if (auto ok = append_scope(scope, *found); !ok) return std::unexpected(ok.error());
    }
  }
  if (const access::Scope* global = table.global_scope(service)) {
    if (auto ok = append_scope(scope, *global); !ok) return std::unexpected(ok.error());
  }
  return scope;
}

// A boolean rule ignores the program: true accepts a named one and none alike, false makes the
// entry match nothing, whichever list it is on. A text rule needs the same name exactly, so
// "viewer" accepts neither "Viewer" nor a call without a program.
bool program_accepts(const ProgramRule& rule, const std::optional<std::string>& program) {
  if (std::holds_alternative<DefaultProgram>(rule)) return !program;
  if (const bool* flag = std::get_if<bool>(&rule)) return *flag;
  return program && *program == std::get<std::string>(rule);
}

bool entry_matches_url(const ScopeEntry& entry, std::string_view url,
                       const std::optional<std::string>& program) {
  return entry.kind == ScopeEntry::Kind::kUrl && glob::match_url(entry.pattern, url) &&
         program_accepts(entry.program, program);
}

// The pattern test is passed in because file-name rules differ between platforms; handle supplies
// the platform's own.
bool entry_matches_path(const ScopeEntry& entry, std::string_view path,
                        const std::optional<std::string>& program,
                        const PathPatternMatcher& matches) {
  return entry.kind == ScopeEntry::Kind::kPath && matches(entry.pattern, path) &&
         program_accepts(entry.program, program);
}

std::string url_refusal_text(std::string_view url, const std::optional<std::string>& program) {
  return "Not allowed to open url " + std::string(url) + with_suffix(program);
}

std::string path_refusal_text(std::string_view path, const std::optional<std::string>& program) {
  return "Not allowed to open path " + std::string(path) + with_suffix(program);
}

// Checks the arguments before the scope, so a malformed call gets an argument error and not a
// refusal.
Result<OpenRequest> decide_open_url(const Scope& scope, const json& args) {
  if (auto ok = require_object(args); !ok) return std::unexpected(ok.error());
  auto url = required_text(args, "url");
  if (!url) return std::unexpected(url.error());
  auto program = optional_text(args, "with");
  if (!program) return std::unexpected(program.error());
  // The scope sees the program name exactly as the page sent it.
  if (!admitted(scope, [&](const ScopeEntry& e) { return entry_matches_url(e, *url, *program); })) {
    return fail(url_refusal_text(*url, *program));
  }
  // The in-app name is dropped only after the scope has seen it. A call with "inAppBrowser"
  // therefore counts as naming a program: an entry without "app" doesn't match it, though the
  // default handler would do the opening.
  return OpenRequest{std::move(*url), program_to_run(std::move(*program))};
}

Result<OpenRequest> decide_open_path(const Scope& scope, const json& args,
                                     const PathPatternMatcher& matches) {
  if (auto ok = require_object(args); !ok) return std::unexpected(ok.error());
  auto path = required_text(args, "path");
  if (!path) return std::unexpected(path.error());
  auto program = optional_text(args, "with");
  if (!program) return std::unexpected(program.error());
  // "." and ".." are resolved before matching, and the path opened is the one matched: a
  // ".." cannot pass a pattern's component as a name and then climb out of its folder.
  const std::string normal = path_text(path_from_text(*path).lexically_normal());
  if (!admitted(scope, [&](const ScopeEntry& e) {
        return entry_matches_path(e, normal, *program, matches);
      })) {
    // The refusal quotes the path as the page sent it, not the resolved form that was matched.
    return fail(path_refusal_text(*path, *program));
  }
  return OpenRequest{normal, program_to_run(std::move(*program))};
}

// Works in two passes: every path is first made absolute and checked for existence, then the items
// are grouped by parent. One bad path fails the call before anything is shown. With neither
// "paths" nor "path" given, the plan is empty and still a success.
Result<std::vector<RevealFolder>> plan_reveal(const json& args) {
  if (auto ok = require_object(args); !ok) return std::unexpected(ok.error());
  std::vector<std::string> gathered;
  if (auto paths = args.find("paths"); paths != args.end() && !paths->is_null()) {
    if (!paths->is_array()) return fail("invalid argument \"paths\": expected a list of texts");
    for (const auto& p : *paths) {
      if (!p.is_string()) return fail("invalid argument \"paths\": expected a list of texts");
      gathered.push_back(p.get<std::string>());
    }
  }
  auto single = optional_text(args, "path");
  if (!single) return std::unexpected(single.error());
  // Both arguments may be given together; the single path then comes last.
  if (*single) gathered.push_back(std::move(**single));

  std::vector<std::filesystem::path> items;
  for (const auto& text : gathered) {
    std::error_code ec;
    std::filesystem::path absolute = text.empty()
                                         ? std::filesystem::path()
                                         : std::filesystem::absolute(path_from_text(text), ec);
    // Empty text is caught separately so that it can't be resolved to the current directory.
    if (text.empty() || ec || !std::filesystem::exists(absolute, ec) || ec) {
      return fail("path doesn't exist");
    }
    absolute = absolute.lexically_normal();
    // "/a/b/" names the item "b" of "/a", like "/a/b".
    if (absolute.filename().empty() && absolute.has_relative_path()) {
      // The same step handles a resolved "..": "/a/b/.." becomes "/a/" and then "/a". A root has
      // no relative part, so it is left alone here and refused below.
      absolute = absolute.parent_path();
    }
    items.push_back(std::move(absolute));
  }

  std::vector<RevealFolder> folders;
  for (const auto& item : items) {
    if (!item.has_relative_path()) return fail("Path doesn't have a parent: " + path_text(item));
    const std::string parent = path_text(item.parent_path());
    // Folders keep the order in which they first appear: "/a/x", "/b/y", "/a/z" give "/a" with x
    // and z, then "/b" with y. A path given twice is listed twice.
    auto folder = std::find_if(folders.begin(), folders.end(),
                               [&](const RevealFolder& f) { return f.folder == parent; });
    // insert may move the elements, so the iterator it returns has to replace the old one.
    if (folder == folders.end()) folder = folders.insert(folders.end(), RevealFolder{parent, {}});
    folder->items.push_back(path_text(item));
  }
  return folders;
}

}  // namespace opener

namespace {

// Replies to the page once the desktop has handled the request: null on success, the
// failure's text otherwise.
OpenCompletion reply_when_done(Responder respond) {
  // The closure owns its responder, since the outcome may arrive after handle has returned.
  return [respond = std::move(respond)](Result<void> outcome) {
    respond(outcome ? PageReply::success() : PageReply::failure(outcome.error().message));
  };
}

}  // namespace

// The opener has no configuration section and nothing to set up: the desktop's handlers are
// looked up at each call, so a handler changed while the application runs is used at once.
Result<void> OpenerService::start(App& app, const nlohmann::json*) {
  open_target_ = app.platform().open_target;
  return {};
}

std::vector<std::string> OpenerService::page_scripts(const App&) const {
  return {std::string(scripts::link_interception_js)};
}

// True means the command belongs to this service and its reply is sent or on its way, even when
// the call was refused. False leaves the responder untouched.
bool OpenerService::handle(App& app, PageCall& call, Responder& respond) {
  const bool url = call.command == "open_url";
  if (url || call.command == "open_path") {
    // The scope is built anew for each call, because it depends on the grants that call carries.
    auto scope = opener::collect_scope(app.context().access, call.grants, name());
    if (!scope) {
      respond(PageReply::failure(scope.error().message));
      return true;
    }
    auto request =
        url ? opener::decide_open_url(*scope, call.args)
            : opener::decide_open_path(*scope, call.args, app.platform().path_pattern_matches);
    if (!request) {
      respond(PageReply::failure(request.error().message));
      return true;
    }
    // The responder is copied into the completion here, not moved, so the caller's own stays
    // usable.
    open(request->target, request->program, reply_when_done(respond));
    return true;
  }
  if (call.command == "reveal_item_in_dir") {
    auto folders = opener::plan_reveal(call.args);
    if (!folders) {
      respond(PageReply::failure(folders.error().message));
      return true;
    }
    app.platform().show_items(std::move(*folders), reply_when_done(respond));
    return true;
  }
  return false;
}

void OpenerService::open(const std::string& target, const std::optional<std::string>& program,
                         OpenCompletion done) {
  open_target_(target, program, std::move(done));
}

}  // namespace zk::host
