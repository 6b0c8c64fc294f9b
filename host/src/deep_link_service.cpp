/*
 * Picks out links of the configured schemes among launch arguments, emits them as events, and
 * registers the schemes through a registrar. At start it reads the schemes, examines the process's
 * own arguments and watches for later launches, whose links wait in pending_ until on_ready sends
 * them. The lock mutex_ covers current_links_, pending_ and ready_. The registrar has no lock:
 * methods that use it first join the background thread registering_, which may still be working
 * with it. Page commands come in through handle_call and use the same registration methods.
 */
#include "host/deep_link_service.hpp"

#include <system_error>
#include <utility>

#include "host/app.hpp"

namespace zk::host {

namespace {

// Appends while it checks, so on failure `out` may already hold earlier schemes; parse_scheme_list
// then drops its whole list. Names are not checked for valid characters here, register_now does
// that.
Result<void> append_schemes(const nlohmann::json& protocol, std::vector<std::string>& out) {
  if (!protocol.is_object()) return fail("a \"desktop\" protocol is not an object");
  auto schemes = protocol.find("schemes");
  if (schemes == protocol.end()) return {};
  if (!schemes->is_array()) return fail("\"schemes\" is not a list");
  for (const auto& scheme : *schemes) {
    if (!scheme.is_string()) return fail("a scheme is not a string");
    out.push_back(scheme.get<std::string>());
  }
  return {};
}

std::string invalid_protocol_text(std::string_view protocol) {
  return "invalid protocol \"" + std::string(protocol) +
         "\": a URL scheme is an ASCII letter followed by letters, digits, \"+\", \"-\" or \".\"";
}

}  // namespace

// An absent or null section, or one without "desktop", gives an empty list and no error. "desktop"
// may be one protocol object or a list of them: [{"schemes":["a"]},{"schemes":["b","c"]}] gives a,
// b, c. Duplicates stay.
Result<std::vector<std::string>> parse_scheme_list(const nlohmann::json* section) {
  std::vector<std::string> schemes;
  if (section == nullptr || section->is_null()) return schemes;
  if (!section->is_object()) return fail("the deep-link section is not an object");
  auto desktop = section->find("desktop");
  if (desktop == section->end()) return schemes;
  if (desktop->is_array()) {
    for (const auto& protocol : *desktop) {
      if (auto added = append_schemes(protocol, schemes); !added)
        return std::unexpected(added.error());
    }
  } else if (auto added = append_schemes(*desktop, schemes); !added) {
    return std::unexpected(added.error());
  }
  return schemes;
}

std::optional<url::Url> examine_launch_args(std::span<const std::string> args,
                                            std::span<const std::string> schemes) {
  // Only a lone argument after the program path is a link; with any other argument beside
  // it the launch is not one that the desktop started for a link.
  if (args.size() != 2) return std::nullopt;
  auto link = url::parse(args[1]);
  if (!link) return std::nullopt;
  for (const auto& scheme : schemes) {
    if (link->scheme() == scheme) return std::move(*link);
  }
  return std::nullopt;
}

// Gives an array even for a single link, so listeners and get_current see one shape.
nlohmann::json links_payload(std::span<const url::Url> links) {
  auto payload = nlohmann::json::array();
  for (const auto& link : links) payload.push_back(link.href());
  return payload;
}

DeepLinkService::DeepLinkService(std::unique_ptr<SchemeRegistrar> registrar)
    : registrar_(std::move(registrar)) {}

// Destroying a std::thread that is still joinable ends the process, and the thread uses this
// object's members.
DeepLinkService::~DeepLinkService() { await_registration(); }

// schemes_ must be set before the arguments are examined against it. When parsing fails, schemes_
// keeps its former value.
Result<void> DeepLinkService::configure(const nlohmann::json* section,
                                        std::span<const std::string> args) {
  auto schemes = parse_scheme_list(section);
  if (!schemes) return fail("deep-link: " + schemes.error().message);
  schemes_ = std::move(*schemes);
  if (auto link = examine_launch_args(args, schemes_)) {
    std::lock_guard lock(mutex_);
    current_links_ = {std::move(*link)};
  }
  return {};
}

Result<void> DeepLinkService::start(App& app, const nlohmann::json* section) {
  if (auto configured = configure(section, app.args()); !configured) return configured;
  // Links that later launches hand over.
  app.watch_launches(
      [this, &app](std::span<const std::string> args) { take_handed_over(app, args); });
  // A registrar passed to the constructor is kept; only without one is the platform asked.
  if (!registrar_) {
    const auto& config = app.context().config;
    registrar_ = app.platform().scheme_registrar(
        {config.identifier, config.product_name.value_or(config.identifier)});
  }
  // Announced at once, as the application's other parts expect; nothing listens yet, so
  // on_ready announces it again for the router.
  emit_links(app, current_links());
  return {};
}

void DeepLinkService::on_ready(App& app) {
  // current_links() takes mutex_ itself, so it is called before the locked block, not inside it.
  std::vector<url::Url> links = current_links();
  {
    // Setting ready_ and draining pending_ under one lock leaves no gap: a handed-over link is
    // either drained here or emitted directly by take_handed_over.
    std::lock_guard lock(mutex_);
    ready_ = true;
    for (auto& link : pending_) links.push_back(std::move(link));
    pending_.clear();
  }
  // One event per link, in the order the links came, so each reaches the router as its own
  // navigation just as it would have at its arrival.
  for (const auto& link : links) emit_links(app, std::span<const url::Url>(&link, 1));
}

void DeepLinkService::take_handed_over(App& app, std::span<const std::string> args) {
  auto link = examine_launch_args(args, schemes_);
  if (!link) return;
  {
    // The lock ends before emit_links below, so a listener that asks for the current links does
    // not meet a held mutex.
    std::lock_guard lock(mutex_);
    if (!ready_) {
      pending_.push_back(std::move(*link));
      return;
    }
  }
  emit_links(app, std::span<const url::Url>(&*link, 1));
}

void DeepLinkService::emit_links(App& app, std::span<const url::Url> links) {
  if (links.empty()) return;
  // The event name is valid; an emit failure has nobody to be reported to.
  (void)app.events().emit(kDeepLinkEvent, links_payload(links));
}

// Returns a copy, so callers can go through the links without holding the lock.
std::vector<url::Url> DeepLinkService::current_links() const {
  std::lock_guard lock(mutex_);
  return current_links_;
}

// Null, not an empty array, stands for no link.
nlohmann::json DeepLinkService::current_links_json() const {
  auto links = current_links();
  if (links.empty()) return nullptr;
  return links_payload(links);
}

Result<void> DeepLinkService::register_all() {
  await_registration();
  return register_each();
}

// Stops at the first failure: if b fails among a, b, c, then a stays registered and c is not
// tried.
Result<void> DeepLinkService::register_each() {
  for (const auto& scheme : schemes_) {
    if (auto registered = register_now(scheme); !registered) return registered;
  }
  return {};
}

// Callers wait for the background thread first. The wait cannot move in here, because that thread
// runs this method itself and would be joining itself.
Result<void> DeepLinkService::register_now(std::string_view scheme) {
  if (!is_valid_scheme_name(scheme)) return fail(invalid_protocol_text(scheme));
  if (!registrar_) return fail("scheme registration is not available");
  return registrar_->register_scheme(scheme);
}

// Results are dropped, so a failed registration goes unreported here. The wait comes first because
// assigning to a joinable std::thread ends the process. If no thread can be created, the work runs
// on the caller's thread.
void DeepLinkService::start_register_all() {
  await_registration();
  try {
    // Until it is awaited, the thread is the registrar's only user.
    registering_ = std::thread([this] { (void)register_each(); });
  } catch (const std::system_error&) {
    (void)register_each();
  }
}

void DeepLinkService::await_registration() {
  // After a join the thread is no longer joinable, so repeated calls do nothing.
  if (registering_.joinable()) registering_.join();
}

void DeepLinkService::on_exit(App&) { await_registration(); }

Result<void> DeepLinkService::register_scheme(std::string_view scheme) {
  await_registration();
  return register_now(scheme);
}

Result<void> DeepLinkService::unregister_scheme(std::string_view scheme) {
  // Checked before the wait, so an invalid name fails without being held up by a running
  // registration.
  if (!is_valid_scheme_name(scheme)) return fail(invalid_protocol_text(scheme));
  await_registration();
  if (!registrar_) return fail("scheme registration is not available");
  return registrar_->unregister_scheme(scheme);
}

Result<bool> DeepLinkService::is_registered(std::string_view scheme) {
  if (!is_valid_scheme_name(scheme)) return fail(invalid_protocol_text(scheme));
  await_registration();
  if (!registrar_) return fail("scheme registration is not available");
  return registrar_->is_registered(scheme);
}

bool DeepLinkService::handle(App&, PageCall& call, Responder& respond) {
  return handle_call(call, respond);
}

// Returns false, without responding, only for a command it does not know. Otherwise it responds
// once and returns true, even when the command failed.
bool DeepLinkService::handle_call(PageCall& call, Responder& respond) {
  if (call.command == "get_current") {
    respond(PageReply::success(current_links_json()));
    return true;
  }
  if (call.command != "register" && call.command != "unregister" &&
      call.command != "is_registered") {
    return false;
  }
  const nlohmann::json* protocol = nullptr;
  if (call.args.is_object()) {
    if (auto it = call.args.find("protocol"); it != call.args.end()) protocol = &*it;
  }
  if (protocol == nullptr || !protocol->is_string()) {
    respond(PageReply::failure("command " + call.command +
                               " needs the argument \"protocol\" as a string"));
    return true;
  }
  // Refers into call.args without copying, so the arguments must stay unchanged until the command
  // is done.
  const auto& scheme = protocol->get_ref<const std::string&>();
  if (call.command == "is_registered") {
    auto registered = is_registered(scheme);
    respond(registered ? PageReply::success(*registered)
                       : PageReply::failure(registered.error().message));
    return true;
  }
  auto done = call.command == "register" ? register_scheme(scheme) : unregister_scheme(scheme);
  respond(done ? PageReply::success() : PageReply::failure(done.error().message));
  return true;
}

}  // namespace zk::host
