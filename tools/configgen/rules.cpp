// The checks and conversions that config/settings.def names for its settings.

#include <algorithm>

#include "base/semver.hpp"
#include "base/url.hpp"
#include "reading.hpp"
#include "update/minisign.hpp"

namespace zk::configgen::rules {
namespace {

namespace fs = std::filesystem;
using detail::expect;
using detail::fault;
using detail::join;
using detail::json_quoted;
using detail::Kind;
using detail::Need;
using detail::only_keys;

// Checks the values of single settings and converts them to the types the model stores. The outer
// kind of a value is settled before a rule runs, so a rule tests what remains: spelling, ranges,
// nested members and files on disk. Some rules need only their value, while others look up
// settings stored by earlier rows, such as the dashboard domain or the signing keys, or resolve
// paths against the configuration's folder. Rules that read a certificate or key file also add it
// to the model's inputs. A rule stops at its first fault and returns it with the key concerned.
bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A DNS label: letters, digits and hyphens, not starting or ending with a hyphen.
bool is_label(std::string_view label) {
  // The emptiness test comes first because front() and back() must not be called on an empty view.
  // 63 is the DNS limit for one label.
  return !label.empty() && label.size() <= 63 && std::ranges::all_of(label, is_label_char) &&
         label.front() != '-' && label.back() != '-';
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and empty text gives one empty part. Callers
// rely on this, since is_label then refuses leading, trailing and doubled dots. The parts are
// views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) return parts;
    start = end + 1;
  }
}

fs::path resolve(const fs::path& config_dir, const std::string& relative) {
  fs::path path(relative);
  // An absolute path is used as it is. Normalizing works on the text alone: "/etc/app" with
  // "../key.pem" becomes "/etc/key.pem" without asking the disk or following links.
  return (path.is_absolute() ? path : config_dir / path).lexically_normal();
}

// An https URL without user name, password or fragment (and, unless `query` allows one,
// without a query): an address the shell or apt fetches as it is written.
bool plain_https(const Result<zk::url::Url>& url, bool query) {
  // The first test keeps a failed parse from being dereferenced and makes it simply false.
  return url && url->scheme() == "https" && url->username().empty() && url->password().empty() &&
         (query || !url->query()) && !url->fragment();
}

// The policy is sent as a response header: one line of visible text.
Result<std::string> checked_policy(const std::string& key, std::string policy) {
  for (char c : policy) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20. The
    // cast keeps them allowed, so only real control characters, tabs and line breaks among them,
    // are refused.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return fault(key, "a policy cannot hold control characters");
  }
  return policy;
}

Result<config::WindowDescription> window_description(const json& item, const std::string& path) {
  // Items of a list have had no kind check yet, unlike the list itself, so it happens here before
  // the members are read.
  if (auto ok = expect(item, path, Kind::kObject); !ok) return std::unexpected(ok.error());
  if (auto ok = only_keys(item, path, {"label", "title", "url", "width", "height"}); !ok) {
    return std::unexpected(ok.error());
  }
  config::WindowDescription window;
  auto label = detail::required_string(item, path, "label");
  if (!label) return std::unexpected(label.error());
  window.label = *label;
  auto title = detail::optional_string(item, path, "title");
  if (!title) return std::unexpected(title.error());
  window.title = *title;
  auto url = detail::optional_string(item, path, "url");
  if (!url) return std::unexpected(url.error());
  window.url = *url;
  for (const char* dimension : {"width", "height"}) {
    auto value = detail::member(item, path, dimension, Need::kOptional, Kind::kNumber);
    if (!value) return std::unexpected(value.error());
    // An absent or null dimension leaves the field as WindowDescription initializes it.
    if (*value == nullptr) continue;
    const double number = (*value)->get<double>();
    // Zero is refused along with negative numbers, while fractions pass.
    if (!(number > 0)) return fault(join(path, dimension), "must be positive");
    (std::string_view(dimension) == "width" ? window.width : window.height) = number;
  }
  return window;
}

// The first character must be a letter, so "my-app" passes, but "1app" and "My-app" do not.
bool is_scheme(std::string_view scheme) {
  auto valid = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  return !scheme.empty() && scheme.front() >= 'a' && scheme.front() <= 'z' &&
         std::ranges::all_of(scheme, valid);
}

// The deep-link service reads its section at start-up; a section it could not read would
// stop the program, so the same shape is checked here.
Result<void> check_deep_link(const json& section, const std::string& path) {
  if (auto ok = expect(section, path, Kind::kObject); !ok) return ok;
  if (auto ok = only_keys(section, path, {"desktop", "mobile"}); !ok) return ok;
  auto desktop = section.find("desktop");
  // Without "desktop" there is nothing more to check. A null one does not end here: it becomes an
  // entry below and fails as not being an object.
  if (desktop == section.end()) return {};
  // A single object and an array of objects both become one list, so the loop below serves both.
  // The paths keep the difference: ".desktop" for the object, ".desktop[0]" for the first array
  // item. The pointers lead into `section`, which stays alive throughout.
  std::vector<std::pair<std::string, const json*>> entries;
  if (desktop->is_array()) {
    for (std::size_t i = 0; i < desktop->size(); ++i) {
      entries.emplace_back(path + ".desktop[" + std::to_string(i) + "]", &(*desktop)[i]);
    }
  } else {
    entries.emplace_back(path + ".desktop", &*desktop);
  }
  for (const auto& [entry_path, entry] : entries) {
    if (auto ok = expect(*entry, entry_path, Kind::kObject); !ok) return ok;
    // These four keys may appear, but only the content of "schemes" is examined further.
    if (auto ok = only_keys(*entry, entry_path, {"schemes", "domains", "name", "role"}); !ok) {
      return ok;
    }
    auto schemes = detail::member(*entry, entry_path, "schemes", Need::kOptional, Kind::kArray);
    if (!schemes) return std::unexpected(schemes.error());
    // Schemes are optional, so this moves on to the next entry instead of ending the check.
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

}  // namespace

Result<std::string> text(const json& value, const std::string&, Reading&) {
  // get<std::string>() throws on any other kind, so this rule suits only rows whose kind is a
  // string.
  return value.get<std::string>();
}

Result<std::string> semantic_version(const json& value, const std::string& key, Reading&) {
  auto version = value.get<std::string>();
  if (auto parsed = SemVer::parse(version); !parsed) {
    return fault(key, json_quoted(version) + " is not a Semantic Versioning 2.0.0 version (" +
                          parsed.error().message + ")");
  }
  // The parsed version serves as a check only; the setting keeps the text as written.
  return version;
}

Result<std::string> identifier(const json& value, const std::string& key, Reading&) {
  auto identifier = value.get<std::string>();
  auto labels = split(identifier, '.');
  // "com.example.app" gives three labels. "com..app" does too, and is refused in the loop below
  // because its middle label is empty.
  if (labels.size() != 3) {
    return fault(key, json_quoted(identifier) + " is not three dot-separated labels");
  }
  for (std::string_view label : labels) {
    if (!is_label(label)) {
      return fault(key, "label " + json_quoted(label) + " of " + json_quoted(identifier) +
                            " must be letters, digits and hyphens, not starting or ending with "
                            "a hyphen");
    }
  }
  return identifier;
}

Result<std::string> web_url(const json& value, const std::string& key, Reading&) {
  auto text = value.get<std::string>();
  auto url = zk::url::parse(text);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
    return fault(key, json_quoted(text) + " is not an http or https URL");
  }
  // The text is kept as written, not in the parser's form, unlike the update addresses further
  // down.
  return text;
}

Result<std::vector<config::WindowDescription>> window_list(const json& value,
                                                           const std::string& key, Reading&) {
  std::vector<config::WindowDescription> windows;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The indexed path carries into nested faults: a missing label in the first item is reported
    // at "key[0].label".
    auto window = window_description(value[i], key + "[" + std::to_string(i) + "]");
    if (!window) return std::unexpected(window.error());
    windows.push_back(std::move(*window));
  }
  return windows;
}

// A content-security policy: text, or a map from directive to text or list of sources.
Result<std::string> policy(const json& value, const std::string& key, Reading&) {
  if (value.is_string()) return checked_policy(key, value.get<std::string>());
  std::string policy;
  // {"default-src": "'self'", "img-src": ["'self'", "data:"]} becomes "default-src 'self'; img-src
  // 'self' data:". Directives come out in sorted order, as nlohmann::json stores object keys,
  // whatever their order in the file.
  for (const auto& [directive, sources] : value.items()) {
    std::string sources_text;
    if (sources.is_string()) {
      sources_text = sources.get<std::string>();
    } else if (sources.is_array()) {
      for (const json& source : sources) {
        if (!source.is_string()) return fault(join(key, directive), "sources must be strings");
        sources_text += (sources_text.empty() ? "" : " ") + source.get<std::string>();
      }
    } else {
      return fault(join(key, directive), "expected a string or an array of strings");
    }
    // The separator goes in front of every directive but the first. One with an empty string or
    // list is written as its bare name, without a trailing space.
    policy +=
        (policy.empty() ? "" : "; ") + directive + (sources_text.empty() ? "" : " " + sources_text);
  }
  // Checking the joined text covers directive names and sources at once, so a fault here names the
  // whole setting and not a single directive.
  return checked_policy(key, policy);
}

Result<std::string> relative_folder(const json& value, const std::string& key, Reading&) {
  auto folder = value.get<std::string>();
  // Only the form of the path is tested; the folder need not exist when the configuration is read.
  if (fs::path(folder).is_absolute()) {
    return fault(key, "must be relative to the executable's folder");
  }
  return folder;
}

// Files relative to the configuration's folder, each of which must exist.
Result<std::vector<fs::path>> existing_files(const json& value, const std::string& key,
                                             Reading& reading) {
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string item_key = key + "[" + std::to_string(i) + "]";
    const json& item = value[i];
    if (auto ok = expect(item, item_key, Kind::kString); !ok) return std::unexpected(ok.error());
    const fs::path file = resolve(reading.model.config_dir, item.get<std::string>());
    std::error_code error;
    // The overload with an error code does not throw, so a path that cannot be examined is
    // reported like a missing file. A folder is refused as well.
    if (!fs::is_regular_file(file, error)) return fault(item_key, "no such file: " + file.string());
    // The path is stored as written, still relative to the configuration's folder; the resolved
    // one serves only the test above.
    files.emplace_back(item.get<std::string>());
  }
  return files;
}

Result<config::ServiceSections> service_sections(const json& value, const std::string& key,
                                                 Reading&) {
  config::ServiceSections sections;
  for (const auto& [name, section] : value.items()) {
    // Sections of other names are copied as they stand, with no check of their content.
    if (name == "deep-link") {
      if (auto ok = check_deep_link(section, join(key, name)); !ok) {
        return std::unexpected(ok.error());
      }
    }
    sections.emplace(name, section);
  }
  return sections;
}

Result<std::string> domain(const json& value, const std::string& key, Reading&) {
  auto domain = value.get<std::string>();
  for (std::string_view label : split(domain, '.')) {
    // is_label accepts capitals, so they are ruled out separately. dashboard_origin later compares
    // this domain with a host byte by byte, where a capital would count as a difference.
    const bool lower = std::ranges::none_of(label, [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!is_label(label) || !lower) {
      return fault(key, json_quoted(domain) +
                            " is not a lower-case domain name (labels of letters, digits and "
                            "hyphens)");
    }
  }
  return domain;
}

// An https origin: scheme, host and optional port, written exactly as the URL Standard
// serializes it, whose host is the dashboard domain (read before it) or lies below it.
Result<std::string> dashboard_origin(const json& value, const std::string& key, Reading& reading) {
  auto origin = value.get<std::string>();
  // This view reads the setting stored by an earlier row, so the domain's row must stay above the
  // origin's.
  const std::string_view domain = reading.model.settings.config.dashboard_domain;
  auto url = zk::url::parse(origin);
  if (!url) return fault(key, json_quoted(origin) + " is not a URL (" + url.error().message + ")");
  // The tests from here down to the path each name one precise fault. The comparison with origin()
  // after them would refuse the same values, but with a less helpful message.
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
  // The character before the domain must be a dot. With "example.com" (11 characters),
  // "app.example.com" (15) has a dot at index 15 - 11 - 1 = 3 and passes. "badexample.com" (14)
  // has "d" at index 2 and is refused, although it ends with the domain.
  const bool below = host.size() > domain.size() && host.ends_with(domain) &&
                     host[host.size() - domain.size() - 1] == '.';
  if (!same && !below) {
    return fault(key, "host " + json_quoted(host) + " is not dashboardDomain " +
                          json_quoted(domain) + " or a subdomain of it");
  }
  return origin;
}

// The certificate a development build trusts for one host; its PEM file becomes an input.
Result<config::TrustedCertificate> trusted_certificate(const json& value, const std::string& key,
                                                       Reading& reading) {
  if (auto ok = only_keys(value, key, {"host", "pemFile"}); !ok) {
    return std::unexpected(ok.error());
  }
  config::TrustedCertificate certificate;
  auto host = detail::required_string(value, key, "host");
  if (!host) return std::unexpected(host.error());
  for (std::string_view label : split(*host, '.')) {
    // A port or an IPv6 address fails here, because ":" is not a label character. Capitals pass,
    // unlike in domain().
    if (!is_label(label)) return fault(key + ".host", json_quoted(*host) + " is not a host name");
  }
  certificate.host = *host;
  auto pem_name = detail::required_string(value, key, "pemFile");
  if (!pem_name) return std::unexpected(pem_name.error());
  const fs::path pem_file = resolve(reading.model.config_dir, *pem_name);
  auto pem = read_file(pem_file);
  if (!pem) return fault(key + ".pemFile", pem.error().message);
  certificate.pem.assign(pem->begin(), pem->end());
  // This looks for the opening marker of a PEM certificate anywhere in the file and does not parse
  // what follows it.
  if (certificate.pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return fault(key + ".pemFile", pem_file.string() + " holds no PEM certificate");
  }
  // The file joins the inputs only after its checks have passed, under its resolved path.
  reading.model.inputs.push_back(pem_file);
  return certificate;
}

Result<bool> flag(const json& value, const std::string&, Reading&) { return value.get<bool>(); }

// One or two minisign public keys (two while a release key is being replaced).
Result<std::vector<std::string>> update_public_keys(const json& value, const std::string& key,
                                                    Reading&) {
  if (value.empty() || value.size() > 2) return fault(key, "must hold one or two keys");
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string item_key = key + "[" + std::to_string(i) + "]";
    if (auto ok = expect(value[i], item_key, Kind::kString); !ok) {
      return std::unexpected(ok.error());
    }
    keys.push_back(value[i].get<std::string>());
    // Parsing serves as a check; the list keeps the text of each key. The fault names the item,
    // not the whole list.
    if (auto parsed = update::parse_public_key(keys.back()); !parsed) {
      return fault(item_key, parsed.error().message);
    }
  }
  // This follows the loop, so a malformed key is reported before a repeated one.
  if (keys.size() == 2 && keys[0] == keys[1]) return fault(key, "names the same key twice");
  return keys;
}

// The manifest's https address; the keys that sign it are read before it and must be there.
Result<std::string> update_manifest_url(const json& value, const std::string& key,
                                        Reading& reading) {
  auto text = value.get<std::string>();
  auto url = zk::url::parse(text);
  // `true` permits a query in the manifest's address.
  if (!plain_https(url, true)) {
    return fault(key, json_quoted(text) + " is not an https URL without credentials and fragment");
  }
  // An empty list means the keys were not given, as update_public_keys never returns an empty one.
  // Their row must come before this one, or the test would refuse every manifest address.
  if (reading.model.settings.config.update_public_keys.empty()) {
    return fault(key, "needs updates.publicKeys, the keys that sign the manifest");
  }
  // The parser's serialized form is stored, which may differ from the text in the file.
  return url->href();
}

// The apt repository's public key: a file holding one ASCII-armoured OpenPGP public key block
// (and no secret key, which must never reach a package).
Result<fs::path> apt_key_file(const json& value, const std::string& key, Reading& reading) {
  auto name = value.get<std::string>();
  const fs::path file = resolve(reading.model.config_dir, name);
  auto bytes = read_file(file);
  if (!bytes) return fault(key, bytes.error().message);
  const std::string text(bytes->begin(), bytes->end());
  // The secret key test comes first, so a file with both a public and a private block is refused
  // for the private one.
  if (text.find("PRIVATE KEY BLOCK") != std::string::npos) {
    return fault(key, file.string() + " holds a secret key; give the public key only");
  }
  // The opening line must start at the very first byte, so a comment or blank line above it is
  // refused. The closing line may stand anywhere in the text.
  if (!text.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----") ||
      text.find("-----END PGP PUBLIC KEY BLOCK-----") == std::string::npos) {
    return fault(key, file.string() + " holds no ASCII-armoured OpenPGP public key block");
  }
  reading.model.inputs.push_back(file);
  // The setting keeps the name as written, while the inputs get the resolved path, so a user of
  // the setting must resolve it again.
  return fs::path(name);
}

// The apt repository's https address, whose signatures the key read before it checks.
Result<std::string> apt_repository(const json& value, const std::string& key, Reading& reading) {
  auto text = value.get<std::string>();
  auto url = zk::url::parse(text);
  // `false` refuses a query here, which the manifest's address may have.
  if (!plain_https(url, false)) {
    return fault(
        key, json_quoted(text) + " is not an https URL without credentials, query and fragment");
  }
  // The key file's row must be read before this one for the test to see it.
  if (!reading.model.settings.apt_key_file) {
    return fault(key, "needs updates.aptKeyFile, the key that signs the repository");
  }
  return url->href();
}

// A channel name: letters, digits, "-", "_" and ".".
Result<std::string> update_channel(const json& value, const std::string& key, Reading&) {
  auto channel = value.get<std::string>();
  // Unlike a DNS label, a channel name may start or end with punctuation and be up to 64
  // characters long.
  const bool valid =
      !channel.empty() && channel.size() <= 64 &&
      std::ranges::all_of(channel, [](char c) { return is_label_char(c) || c == '_' || c == '.'; });
  if (!valid) return fault(key, json_quoted(channel) + " is not a channel name");
  return channel;
}

namespace {
Result<int> whole_number(const json& value, const std::string& key, int low, int high,
                         const std::string& unit) {
  const double number = value.get<double>();
  // The range is tested on the double, so an integer too large for int is refused before the cast
  // below could overflow. Both limits are included. A number written as 24.0 is refused, because
  // JSON parsing stores it as a floating-point value.
  if (!value.is_number_integer() || number < low || number > high) {
    return fault(key, "must be a whole number of " + unit + " from " + std::to_string(low) +
                          " to " + std::to_string(high));
  }
  return static_cast<int>(number);
}
}  // namespace

// Whole hours, from one to a year.
Result<int> update_check_hours(const json& value, const std::string& key, Reading&) {
  // 8760 is 365 days of 24 hours.
  return whole_number(value, key, 1, 8760, "hours");
}

Result<int> update_check_seconds(const json& value, const std::string& key, Reading&) {
  return whole_number(value, key, 1, 3600, "seconds");
}

Result<double> load_limit_seconds(const json& value, const std::string& key, Reading&) {
  const double seconds = value.get<double>();
  // Both ends are included and fractions are allowed, so 2.5 passes and 0.5 does not.
  if (!(seconds >= 1 && seconds <= 600)) return fault(key, "must be from 1 to 600 seconds");
  return seconds;
}

}  // namespace zk::configgen::rules
