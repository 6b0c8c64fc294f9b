// Reading and checking the configuration file. Every fault names the key it is about.

#include <algorithm>
#include <fstream>

#include "base/semver.hpp"
#include "base/url.hpp"
#include "configgen.hpp"

namespace zk::configgen {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds the path under which a fault is reported. An empty path stands for the document's root,
// so join("", "build") gives "build" and join("app.security", "csp") gives "app.security.csp".
std::string join(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}

// Quotes a value through the JSON serializer, so that quotes, backslashes and line breaks in it
// are escaped and the message stays on one line. dump() throws on text that is not UTF-8; strings
// out of a parsed document have passed that check, and cutting them at an ASCII separator keeps
// them valid.
std::string json_quoted(std::string_view text) { return json(std::string(text)).dump(); }

// The result converts to a Result of whatever value type the calling function returns, so each
// reader can return it directly.
std::unexpected<Error> fault(std::string_view key, std::string_view message) {
  return fail(std::string(key) + ": " + std::string(message));
}

// Stops at the first member whose name is not listed, so a misspelled optional key is reported
// instead of being taken as absent. Callers make sure that the value is an object first: items()
// on an array would offer its indices as keys.
Result<void> only_keys(const json& object, std::string_view path,
                       std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : object.items()) {
    if (std::ranges::find(allowed, key) == allowed.end())
      return fault(join(path, key), "unknown key");
  }
  return {};
}

// The JSON types that expect() can ask for. Booleans are not among them; parse_development_switch
// tests for those itself.
enum class Kind { kString, kObject, kArray, kNumber };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kString:
      return "a string";
    case Kind::kObject:
      return "an object";
    case Kind::kArray:
      return "an array";
    case Kind::kNumber:
      return "a number";
  }
  // Reached only by a value outside the enumerators, since each of those returns from the switch.
  return "";
}

bool is_kind(const json& value, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return value.is_string();
    case Kind::kObject:
      return value.is_object();
    case Kind::kArray:
      return value.is_array();
    case Kind::kNumber:
      // Integers and fractions both count, so 800 and 800.5 are accepted alike.
      return value.is_number();
  }
  return false;
}

// `key` is the full path to print, already joined by the caller, not the bare member name.
Result<void> expect(const json& value, std::string_view key, Kind kind) {
  if (is_kind(value, kind)) return {};
  return fault(key, std::string("expected ") + kind_name(kind) + ", found " + value.type_name());
}

// A member that must be present.
Result<const json*> required(const json& object, std::string_view path, std::string_view key,
                             Kind kind) {
  auto it = object.find(key);
  if (it == object.end()) return fault(join(path, key), "missing");
  // A null counts as present here and fails on its type: "version": null gives "version: expected
  // a string, found null".
  if (auto ok = expect(*it, join(path, key), kind); !ok) return std::unexpected(ok.error());
  // The pointer leads into the parsed document and owns nothing. It stays good because
  // parse_config keeps the document alive and unchanged until the last part has run.
  return &*it;
}

// A member that may be absent or null.
Result<const json*> optional(const json& object, std::string_view path, std::string_view key,
                             Kind kind) {
  auto it = object.find(key);
  // Success with a null pointer means "not given", which callers must test apart from failure:
  // first the Result, then the pointer in it.
  if (it == object.end() || it->is_null()) return nullptr;
  if (auto ok = expect(*it, join(path, key), kind); !ok) return std::unexpected(ok.error());
  return &*it;
}

// Copies the text out of the document. An empty string is returned as a value, unlike in
// required_string, so "title": "" and a missing title stay distinct.
Result<std::optional<std::string>> optional_string(const json& object, std::string_view path,
                                                   std::string_view key) {
  auto value = optional(object, path, key, Kind::kString);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return std::optional<std::string>();
  return (*value)->get<std::string>();
}

Result<std::string> required_string(const json& object, std::string_view path,
                                    std::string_view key) {
  auto value = required(object, path, key, Kind::kString);
  if (!value) return std::unexpected(value.error());
  auto text = (*value)->get<std::string>();
  // An empty string would satisfy the type check, so a required text is tested for content
  // separately.
  if (text.empty()) return fault(join(path, key), "must not be empty");
  return text;
}

// Plain range comparisons keep the answer independent of the locale, and bytes of non-ASCII
// characters simply fail them.
bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A DNS label: letters, digits and hyphens, not starting or ending with a hyphen.
bool is_label(std::string_view label) {
  // The emptiness test has to come first, because front() and back() are undefined on an empty
  // view. 63 is the longest label DNS allows.
  return !label.empty() && label.size() <= 63 && std::ranges::all_of(label, is_label_char) &&
         label.front() != '-' && label.back() != '-';
}

// Keeps empty parts and returns at least one: "a..b" gives "a", "" and "b", and "" gives a single
// empty part. Callers rely on this to refuse doubled, leading and trailing dots through is_label.
// The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    // For "a.b" the first round takes one character from 0, and the second takes the rest from 2.
    // When the separator is the last character, start equals the size, which substr accepts and
    // answers with an empty part.
    parts.push_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) return parts;
    start = end + 1;
  }
}

Result<void> check_identifier(std::string_view identifier) {
  auto labels = split(identifier, '.');
  // Counts the parts, empty ones included: "com.example" is refused here, while "com..app" has
  // three parts and is refused by the label check below.
  if (labels.size() != 3) {
    return fault("identifier", json_quoted(identifier) + " is not three dot-separated labels");
  }
  for (std::string_view label : labels) {
    if (!is_label(label)) {
      return fault("identifier", "label " + json_quoted(label) + " of " + json_quoted(identifier) +
                                     " must be letters, digits and hyphens, not starting or "
                                     "ending with a hyphen");
    }
  }
  return {};
}

// Upper case is refused because check_origin compares this text byte by byte with the host from
// the URL parser, which lower-cases host names. A single label such as "localhost" is enough, and
// "example.com." fails on its empty last label.
Result<void> check_domain(std::string_view domain) {
  for (std::string_view label : split(domain, '.')) {
    const bool lower = std::ranges::none_of(label, [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!is_label(label) || !lower) {
      return fault("dashboardDomain", json_quoted(domain) +
                                          " is not a lower-case domain name (labels of letters, "
                                          "digits and hyphens)");
    }
  }
  return {};
}

// An https origin: scheme, host and optional port, written exactly as the URL Standard
// serializes it, whose host is the dashboard domain or lies below it.
Result<void> check_origin(std::string_view origin, std::string_view domain) {
  const char* key = "dashboardOrigin";
  auto url = zk::url::parse(origin);
  if (!url) return fault(key, json_quoted(origin) + " is not a URL (" + url.error().message + ")");
  if (url->scheme() != "https") {
    return fault(key, json_quoted(origin) + " must use https, not " + json_quoted(url->scheme()));
  }
  if (!url->username().empty() || !url->password().empty()) {
    return fault(key, json_quoted(origin) + " must not carry a user name or password");
  }
  if (url->query()) return fault(key, json_quoted(origin) + " must not have a query");
  if (url->fragment()) return fault(key, json_quoted(origin) + " must not have a fragment");
  if (url->pathname() != "/") return fault(key, json_quoted(origin) + " must not have a path");
  if (url->origin() != origin) {
    return fault(key, json_quoted(origin) + " must be written as the origin " +
                          json_quoted(url->origin()) +
                          " (scheme and host only, no trailing \"/\", no default port)");
  }
  std::string_view host = url->hostname();
  const bool same = host == domain;
  // The character before the suffix must be a dot, or an unrelated name would match. With the
  // domain "example.com" (11 characters), "app.example.com" (15) has '.' at index 3 and passes,
  // while "badexample.com" (14) has 'd' at index 2 and fails. Comparing the sizes first keeps the
  // index from wrapping below zero.
  const bool below = host.size() > domain.size() && host.ends_with(domain) &&
                     host[host.size() - domain.size() - 1] == '.';
  if (!same && !below) {
    return fault(key, "host " + json_quoted(host) + " is not dashboardDomain " +
                          json_quoted(domain) + " or a subdomain of it");
  }
  return {};
}

// The policy is sent as a response header: one line of visible text.
Result<std::optional<std::string>> checked_policy(const std::string& key, std::string policy) {
  for (char c : policy) {
    // Plain char may be signed, and then the bytes of a non-ASCII character would be negative and
    // count as below 0x20. Tabs and line breaks are refused; a line break would end the header
    // early.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return fault(key, "a policy cannot hold control characters");
  }
  return std::optional<std::string>(std::move(policy));
}

// A content-security policy: text, or a map from directive to text or list of sources.
Result<std::optional<std::string>> parse_csp(const json& security) {
  // Looks the member up directly instead of through optional(), which can ask for one type only,
  // while a policy may be a string or an object.
  auto it = security.find("csp");
  if (it == security.end() || it->is_null()) return std::optional<std::string>();
  const std::string key = "app.security.csp";
  if (it->is_string()) return checked_policy(key, it->get<std::string>());
  if (!it->is_object()) {
    return fault(key, std::string("expected a string or an object, found ") + it->type_name());
  }
  std::string policy;
  // The library's default object type is sorted by key, so directives come out in name order, not
  // file order. {"img-src": ["'self'", "data:"], "default-src": "'self'"} becomes "default-src
  // 'self'; img-src 'self' data:".
  for (const auto& [directive, sources] : it->items()) {
    std::string value;
    if (sources.is_string()) {
      value = sources.get<std::string>();
    } else if (sources.is_array()) {
      for (const json& source : sources) {
        if (!source.is_string()) return fault(join(key, directive), "sources must be strings");
        value += (value.empty() ? "" : " ") + source.get<std::string>();
      }
    } else {
      return fault(join(key, directive), "expected a string or an array of strings");
    }
    // A directive with an empty string or an empty array is written as its bare name, which suits
    // directives that take no value, such as upgrade-insecure-requests.
    policy += (policy.empty() ? "" : "; ") + directive + (value.empty() ? "" : " " + value);
  }
  // The joined text goes through the same check as a policy given as a string, so control
  // characters in a directive name or a source are caught too, under the key of the whole policy.
  return checked_policy(key, policy);
}

Result<std::vector<config::WindowDescription>> parse_windows(const json& app) {
  std::vector<config::WindowDescription> windows;
  auto list = optional(app, "app", "windows", Kind::kArray);
  if (!list) return std::unexpected(list.error());
  // A missing or null list is no fault: the caller gets an empty vector, the same as for
  // "windows": [].
  if (*list == nullptr) return windows;
  for (std::size_t i = 0; i < (*list)->size(); ++i) {
    const json& item = (**list)[i];
    // The index becomes part of the path, so a fault in the second window reads
    // "app.windows[1].width: must be positive".
    const std::string path = "app.windows[" + std::to_string(i) + "]";
    if (auto ok = expect(item, path, Kind::kObject); !ok) return std::unexpected(ok.error());
    if (auto ok = only_keys(item, path, {"label", "title", "url", "width", "height"}); !ok) {
      return std::unexpected(ok.error());
    }
    config::WindowDescription window;
    auto label = required_string(item, path, "label");
    if (!label) return std::unexpected(label.error());
    window.label = *label;
    auto title = optional_string(item, path, "title");
    if (!title) return std::unexpected(title.error());
    window.title = *title;
    auto url = optional_string(item, path, "url");
    if (!url) return std::unexpected(url.error());
    window.url = *url;
    for (const char* dimension : {"width", "height"}) {
      auto value = optional(item, path, dimension, Kind::kNumber);
      if (!value) return std::unexpected(value.error());
      // An absent dimension leaves the field as WindowDescription initialized it.
      if (*value == nullptr) continue;
      const double number = (*value)->get<double>();
      // Zero and negative numbers are refused. Written as a negation, the test would also refuse a
      // NaN, for which every comparison is false.
      if (!(number > 0)) return fault(join(path, dimension), "must be positive");
      (std::string_view(dimension) == "width" ? window.width : window.height) = number;
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

// Accepts "my-app" and "web+app", but not "1app" or "MyApp". URL parsing lower-cases schemes, so
// an upper-case name here would not equal the scheme of a parsed link.
bool is_scheme(std::string_view scheme) {
  auto valid = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  return !scheme.empty() && scheme.front() >= 'a' && scheme.front() <= 'z' &&
         std::ranges::all_of(scheme, valid);
}

// The deep-link service reads its section at start-up; a section it could not read would
// stop the program, so the same shape is checked here.
Result<void> check_deep_link(const json& section) {
  const std::string path = "plugins.deep-link";
  if (auto ok = expect(section, path, Kind::kObject); !ok) return ok;
  if (auto ok = only_keys(section, path, {"desktop", "mobile"}); !ok) return ok;
  auto desktop = section.find("desktop");
  // Without a "desktop" member there is nothing more to check. "mobile" is an accepted key, but
  // its content is not looked at.
  if (desktop == section.end()) return {};
  std::vector<std::pair<std::string, const json*>> entries;
  // "desktop" may be one object or an array of them. Both forms become the same list of path and
  // pointer, so the loop below checks them alike; only the array form has an index in its path.
  // Any other type enters the list as a single entry and is refused there by expect().
  if (desktop->is_array()) {
    for (std::size_t i = 0; i < desktop->size(); ++i) {
      entries.emplace_back(path + ".desktop[" + std::to_string(i) + "]", &(*desktop)[i]);
    }
  } else {
    entries.emplace_back(path + ".desktop", &*desktop);
  }
  for (const auto& [entry_path, entry] : entries) {
    if (auto ok = expect(*entry, entry_path, Kind::kObject); !ok) return ok;
    // Only "schemes" has its content checked. "domains", "name" and "role" are accepted by name
    // with whatever value they hold.
    if (auto ok = only_keys(*entry, entry_path, {"schemes", "domains", "name", "role"}); !ok) {
      return ok;
    }
    auto schemes = optional(*entry, entry_path, "schemes", Kind::kArray);
    if (!schemes) return std::unexpected(schemes.error());
    if (*schemes == nullptr) continue;
    for (std::size_t i = 0; i < (*schemes)->size(); ++i) {
      const json& scheme = (**schemes)[i];
      const std::string key = entry_path + ".schemes[" + std::to_string(i) + "]";
      if (auto ok = expect(scheme, key, Kind::kString); !ok) return ok;
      if (!is_scheme(scheme.get<std::string>())) {
        return fault(key, json_quoted(scheme.get<std::string>()) +
                              " is not a lower-case URL scheme (a-z, then a-z 0-9 + - .)");
      }
    }
  }
  return {};
}

// Makes paths in the file independent of the directory the tool runs in: with the folder
// "/work/conf", "../icons/app.png" becomes "/work/icons/app.png". The normalization works on the
// text alone and follows no symbolic links.
fs::path resolve(const fs::path& config_dir, const std::string& relative) {
  fs::path path(relative);
  return (path.is_absolute() ? path : config_dir / path).lexically_normal();
}

// A development-only switch of the "development" section: false when absent; a product build
// refuses it with `refusal` ("records no hand-offs").
//   "recordHandOffs": true makes the running instance append each hand-off it decoded, as one
//   JSON line, to "<identifier>-handoffs.jsonl" in its runtime folder, for end-to-end tests.
//   "developerTools": true gives the window the web inspector (F12, Ctrl+Shift+I, "Inspect
//   Element").
Result<bool> parse_development_switch(const json& development, const std::string& key,
                                      const Options& options, const std::string& refusal) {
  auto it = development.find(key);
  if (it == development.end() || it->is_null()) return false;
  const std::string path = "development." + key;
  if (!it->is_boolean()) {
    return fault(path, std::string("expected a boolean, found ") + it->type_name());
  }
  // Tested before the value is read, so a product build refuses even an explicit false. To pass,
  // the key has to be absent or null.
  if (options.product_build) {
    return fault(path, "a development-only setting; a product build (ZK_PRODUCT_BUILD) " + refusal);
  }
  return it->get<bool>();
}

// The certificate a development build trusts for one host; its PEM file becomes an input.
Result<std::optional<config::TrustedCertificate>> parse_development_trust(const json& development,
                                                                          const Options& options,
                                                                          ConfigModel& model) {
  const std::string path = "development";
  auto trust = optional(development, path, "trustCertificate", Kind::kObject);
  if (!trust) return std::unexpected(trust.error());
  if (*trust == nullptr) return std::optional<config::TrustedCertificate>();
  const std::string trust_path = "development.trustCertificate";
  // Comes after the null test, so a product build accepts a missing certificate, and before any
  // file access, so it never reads the PEM file.
  if (options.product_build) {
    return fault(trust_path,
                 "a development-only setting; a product build (ZK_PRODUCT_BUILD) "
                 "trusts no extra certificate");
  }
  if (auto ok = only_keys(**trust, trust_path, {"host", "pemFile"}); !ok) {
    return std::unexpected(ok.error());
  }
  config::TrustedCertificate certificate;
  auto host = required_string(**trust, trust_path, "host");
  if (!host) return std::unexpected(host.error());
  for (std::string_view label : split(*host, '.')) {
    if (!is_label(label))
      return fault(trust_path + ".host", json_quoted(*host) + " is not a host name");
  }
  certificate.host = *host;
  auto pem_name = required_string(**trust, trust_path, "pemFile");
  if (!pem_name) return std::unexpected(pem_name.error());
  const fs::path pem_file = resolve(model.config_dir, *pem_name);
  auto pem = read_file(pem_file);
  if (!pem) return fault(trust_path + ".pemFile", pem.error().message);
  certificate.pem.assign(pem->begin(), pem->end());
  // Looks for the opening marker only, which catches a wrong file or a certificate in binary DER
  // form. The certificate itself is not decoded here.
  if (certificate.pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return fault(trust_path + ".pemFile", pem_file.string() + " holds no PEM certificate");
  }
  // Recorded under its resolved path and only once its content was accepted. load_config later
  // puts the configuration file in front of it.
  model.inputs.push_back(pem_file);
  return certificate;
}

// ---- The parts of the file, each read into the settings ----------------------------------

// Identity. The product name and version are required: the package details copy the name
// and parse the version, and the executable's version block is made from it.
Result<void> read_identity(const json& doc, const Options&, ConfigModel& model) {
  // Like the other parts, this one writes straight into the model. A fault can leave the model
  // half filled, which does no harm because parse_config then returns the error and drops it.
  config::ShellConfig& config = model.settings.config;
  auto product_name = required_string(doc, "", "productName");
  if (!product_name) return std::unexpected(product_name.error());
  config.product_name = *product_name;
  auto version = required_string(doc, "", "version");
  if (!version) return std::unexpected(version.error());
  // The parse serves as a check only; the setting keeps the version as it was written.
  if (auto parsed = SemVer::parse(*version); !parsed) {
    return fault("version", json_quoted(*version) +
                                " is not a Semantic Versioning 2.0.0 version (" +
                                parsed.error().message + ")");
  }
  config.version = *version;
  auto identifier = required_string(doc, "", "identifier");
  if (!identifier) return std::unexpected(identifier.error());
  if (auto ok = check_identifier(*identifier); !ok) return std::unexpected(ok.error());
  config.identifier = *identifier;
  return {};
}

// "build" and its "frontendDist" are required, while "devUrl" may be left out and is then stored
// as an empty optional.
Result<void> read_build(const json& doc, const Options& options, ConfigModel& model) {
  config::ShellConfig& config = model.settings.config;
  auto build = required(doc, "", "build", Kind::kObject);
  if (!build) return std::unexpected(build.error());
  if (auto ok = only_keys(**build, "build", {"frontendDist", "devUrl"}); !ok) {
    return std::unexpected(ok.error());
  }
  auto frontend = required_string(**build, "build", "frontendDist");
  if (!frontend) return std::unexpected(frontend.error());
  config.frontend_dist = *frontend;
  auto dev_url = optional_string(**build, "build", "devUrl");
  if (!dev_url) return std::unexpected(dev_url.error());
  if (*dev_url) {
    // The shell always serves its frontend from the files built into it; a server address
    // belongs to development variants only.
    if (options.product_build) {
      return fault("build.devUrl",
                   "a development-only setting; a product build serves its frontend from the "
                   "built-in files");
    }
    auto url = zk::url::parse(**dev_url);
    // The failed parse is tested first, because reading the scheme of a URL that did not parse
    // would be undefined.
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
      return fault("build.devUrl", json_quoted(**dev_url) + " is not an http or https URL");
    }
  }
  config.dev_url = *dev_url;
  return {};
}

// Windows and security.
Result<void> read_app(const json& doc, const Options&, ConfigModel& model) {
  config::ShellConfig& config = model.settings.config;
  // Stands in for a missing "app", so the reads below need no separate case: they find no windows
  // and no security section. It is static and both arms of the conditional are const json lvalues,
  // so the reference below binds without a copy and stays valid.
  static const json kEmptyObject = json::object();
  auto app = optional(doc, "", "app", Kind::kObject);
  if (!app) return std::unexpected(app.error());
  const json& app_object = *app ? **app : kEmptyObject;
  if (auto ok = only_keys(app_object, "app", {"windows", "security"}); !ok) {
    return std::unexpected(ok.error());
  }
  auto windows = parse_windows(app_object);
  if (!windows) return std::unexpected(windows.error());
  config.windows = std::move(*windows);
  auto security = optional(app_object, "app", "security", Kind::kObject);
  if (!security) return std::unexpected(security.error());
  if (*security) {
    if (auto ok = only_keys(**security, "app.security", {"csp"}); !ok) {
      return std::unexpected(ok.error());
    }
    auto csp = parse_csp(**security);
    if (!csp) return std::unexpected(csp.error());
    config.csp = *csp;
  }
  return {};
}

// The web engine.
Result<void> read_webview(const json& doc, const Options&, ConfigModel& model) {
  auto webview = optional(doc, "", "webview", Kind::kObject);
  if (!webview) return std::unexpected(webview.error());
  if (!*webview) return {};
  if (auto ok = only_keys(**webview, "webview", {"fixedRuntimeFolder"}); !ok) {
    return std::unexpected(ok.error());
  }
  auto folder = optional_string(**webview, "webview", "fixedRuntimeFolder");
  if (!folder) return std::unexpected(folder.error());
  // This folder is found relative to the executable, so it is neither resolved against the
  // configuration's folder nor looked for on disk, and an absolute path is refused.
  if (*folder && fs::path(**folder).is_absolute()) {
    return fault("webview.fixedRuntimeFolder", "must be relative to the executable's folder");
  }
  if (*folder) model.settings.config.webview_runtime_folder = **folder;
  return {};
}

// Packaging icons.
Result<void> read_bundle(const json& doc, const Options&, ConfigModel& model) {
  auto bundle = optional(doc, "", "bundle", Kind::kObject);
  if (!bundle) return std::unexpected(bundle.error());
  if (!*bundle) return {};
  if (auto ok = only_keys(**bundle, "bundle", {"icon"}); !ok) return std::unexpected(ok.error());
  auto icons = optional(**bundle, "bundle", "icon", Kind::kArray);
  if (!icons) return std::unexpected(icons.error());
  // The pointer is tested in the loop condition, so an absent or null list runs no rounds and
  // size() is not called on null.
  for (std::size_t i = 0; *icons && i < (*icons)->size(); ++i) {
    const std::string key = "bundle.icon[" + std::to_string(i) + "]";
    const json& icon = (**icons)[i];
    if (auto ok = expect(icon, key, Kind::kString); !ok) return std::unexpected(ok.error());
    const fs::path file = resolve(model.config_dir, icon.get<std::string>());
    std::error_code error;
    // The overload with an error code does not throw: a path that cannot be examined gives false
    // and is reported as a missing file.
    if (!fs::is_regular_file(file, error)) return fault(key, "no such file: " + file.string());
    // Keeps the path as written in the file; the resolved one served only to check that the icon
    // exists.
    model.settings.config.icon_files.emplace_back(icon.get<std::string>());
  }
  return {};
}

// Service sections.
Result<void> read_plugins(const json& doc, const Options&, ConfigModel& model) {
  auto plugins = optional(doc, "", "plugins", Kind::kObject);
  if (!plugins) return std::unexpected(plugins.error());
  if (!*plugins) return {};
  for (const auto& [name, section] : (*plugins)->items()) {
    // This is the one section whose shape is known here. Sections under other names are handed on
    // unchecked, null included, whereas a null "deep-link" is refused.
    if (name == "deep-link") {
      if (auto ok = check_deep_link(section); !ok) return std::unexpected(ok.error());
    }
    model.settings.config.service_sections.emplace(name, section);
  }
  return {};
}

// The domain is read and checked first, since the origin is then judged against it.
Result<void> read_dashboard(const json& doc, const Options&, ConfigModel& model) {
  config::ShellConfig& config = model.settings.config;
  auto domain = required_string(doc, "", "dashboardDomain");
  if (!domain) return std::unexpected(domain.error());
  if (auto ok = check_domain(*domain); !ok) return std::unexpected(ok.error());
  config.dashboard_domain = *domain;
  auto origin = required_string(doc, "", "dashboardOrigin");
  if (!origin) return std::unexpected(origin.error());
  if (auto ok = check_origin(*origin, *domain); !ok) return std::unexpected(ok.error());
  config.dashboard_origin = *origin;
  return {};
}

Result<void> read_package(const json& doc, const Options&, ConfigModel& model) {
  config::Settings& settings = model.settings;
  auto package = required(doc, "", "package", Kind::kObject);
  if (!package) return std::unexpected(package.error());
  if (auto ok = only_keys(**package, "package", {"name", "authors", "description"}); !ok) {
    return std::unexpected(ok.error());
  }
  auto package_name = required_string(**package, "package", "name");
  if (!package_name) return std::unexpected(package_name.error());
  settings.package_name = *package_name;
  auto authors = optional_string(**package, "package", "authors");
  if (!authors) return std::unexpected(authors.error());
  // A missing or null text becomes an empty string here, so "not given" and "" are the same from
  // this point on.
  settings.package_authors = authors->value_or("");
  auto description = optional_string(**package, "package", "description");
  if (!description) return std::unexpected(description.error());
  settings.package_description = description->value_or("");
  return {};
}

// Development-only settings.
Result<void> read_development(const json& doc, const Options& options, ConfigModel& model) {
  auto development = optional(doc, "", "development", Kind::kObject);
  if (!development) return std::unexpected(development.error());
  if (!*development) return {};
  if (auto ok = only_keys(**development, "development",
                          {"trustCertificate", "recordHandOffs", "developerTools"});
      !ok) {
    return std::unexpected(ok.error());
  }
  // The section itself is allowed in a product build, for instance when empty or with nulls. Each
  // setting carries its own refusal, so the fault names the exact key.
  auto trust = parse_development_trust(**development, options, model);
  if (!trust) return std::unexpected(trust.error());
  model.settings.config.development_trust = std::move(*trust);
  auto record =
      parse_development_switch(**development, "recordHandOffs", options, "records no hand-offs");
  if (!record) return std::unexpected(record.error());
  model.settings.config.development_record_hand_offs = *record;
  auto tools =
      parse_development_switch(**development, "developerTools", options, "has no developer tools");
  if (!tools) return std::unexpected(tools.error());
  model.settings.config.development_developer_tools = *tools;
  return {};
}

}  // namespace

// Stops at the first fault, so the caller gets either a complete model or one message.
// `config_dir` is the folder against which icon and certificate paths are resolved; those files
// are read or looked up during the call.
Result<ConfigModel> parse_config(std::string_view text, const fs::path& config_dir,
                                 const Options& options) {
  // With exceptions turned off, bad syntax yields a discarded value, which has to be tested before
  // anything else is asked of it.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("not valid JSON");
  if (!doc.is_object()) return fail(std::string("expected an object, found ") + doc.type_name());
  // Runs ahead of the parts, so an unknown key at the top level is reported before a missing or
  // wrong one.
  if (auto ok =
          only_keys(doc, "",
                    {"productName", "version", "identifier", "build", "app", "webview", "bundle",
                     "plugins", "dashboardOrigin", "dashboardDomain", "package", "development"});
      !ok) {
    return std::unexpected(ok.error());
  }
  ConfigModel model;
  model.config_dir = config_dir;
  // The parts in the order their faults are reported.
  using Part = Result<void> (*)(const json&, const Options&, ConfigModel&);
  // Each part has the same signature so that it fits this table, which is why some leave Options
  // unnamed. Moving a part changes which fault is reported when a file has several.
  for (Part part : {read_identity, read_build, read_app, read_webview, read_bundle, read_plugins,
                    read_dashboard, read_package, read_development}) {
    if (auto ok = part(doc, options, model); !ok) return std::unexpected(ok.error());
  }
  return model;
}

Result<ConfigModel> load_config(const fs::path& file, const Options& options) {
  auto bytes = read_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  // Made absolute before its parent is taken: the parent of a bare "app.json" is empty, while the
  // absolute path gives the folder that relative entries start from.
  const fs::path absolute = fs::absolute(file).lexically_normal();
  auto model =
      parse_config(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                   absolute.parent_path(), options);
  // Faults from parse_config name only a key, so the file is put in front of them. A failed read
  // already names the path and is passed on unchanged above.
  if (!model) return fail(file.string() + ": " + model.error().message);
  // The configuration file goes to the front, ahead of a certificate file that parsing may have
  // added.
  model->inputs.insert(model->inputs.begin(), absolute);
  return model;
}

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  // Binary mode keeps the bytes as they are on disk; in text mode Windows would translate line
  // ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration. An empty file gives an empty vector, not a failure.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path.string());
  return bytes;
}

}  // namespace zk::configgen
