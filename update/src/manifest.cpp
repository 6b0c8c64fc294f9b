// The manifest's rules, in the order update/README.md lists them.

#include "update/manifest.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/url.hpp"
#include "base/utf8.hpp"

namespace zk::update {
namespace {

using nlohmann::json;

// The test for empty is needed because all_of() holds for no characters at all.
bool digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Takes only text that digits() has passed. The callers give two or four digits, so n stays at
// 9999 or below and cannot overflow.
int number(std::string_view text) {
  int n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n;
}

// Each message starts with the key, so that artifact_of() can put the path before it:
// "artifacts.linux-x86_64-deb." and "url: missing". A null is refused as not a string, while an
// empty string passes.
Result<std::string> string_field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string(key) + ": missing");
  if (!it->is_string()) return fail(std::string(key) + ": expected a string");
  return it->get<std::string>();
}

// Upper case is refused because the download's digest is compared as lower-case text and could
// never match.
bool is_sha256(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Result<Artifact> artifact_of(const json& manifest, const std::string& platform) {
  auto artifacts = manifest.find("artifacts");
  if (artifacts == manifest.end() || !artifacts->is_object()) {
    return fail("artifacts: expected an object");
  }
  // Only the running platform's entry is read, so a faulty entry for another one does no harm.
  auto entry = artifacts->find(platform);
  if (entry == artifacts->end()) return fail("artifacts: nothing for " + platform);
  const std::string where = "artifacts." + platform;
  if (!entry->is_object()) return fail(where + ": expected an object");
  Artifact artifact;
  auto url = string_field(*entry, "url");
  if (!url) return fail(where + "." + url.error().message);
  auto parsed = zk::url::parse(*url);
  if (!parsed || parsed->scheme() != "https" || !parsed->username().empty() ||
      !parsed->password().empty()) {
    return fail(where + ".url: not an https URL without credentials");
  }
  // The parser's own form of the URL is kept, so the one requested is the one just tested.
  artifact.url = parsed->href();
  auto size = entry->find("size");
  // The JSON library gives this type to whole numbers without a sign; -1, 1.5, 1e6 and "5" are all
  // refused.
  if (size == entry->end() || !size->is_number_unsigned()) {
    return fail(where + ".size: expected a whole number of bytes");
  }
  artifact.size = size->get<std::uint64_t>();
  // Exactly 1073741824 bytes still pass. Zero is refused, so an empty partial file never counts as
  // complete.
  if (artifact.size == 0 || artifact.size > kArtifactLimit) {
    return fail(where + ".size: must be 1 byte to 1 GiB");
  }
  auto sha = string_field(*entry, "sha256");
  if (!sha) return fail(where + "." + sha.error().message);
  if (!is_sha256(*sha)) return fail(where + ".sha256: expected 64 lower-case hexadecimal digits");
  artifact.sha256 = *sha;
  return artifact;
}

}  // namespace

Result<std::chrono::sys_seconds> parse_rfc3339(std::string_view t) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  const auto bad = [&] { return fail("\"" + std::string(t) + "\" is not an RFC 3339 time"); };
  // The shortest form, "2026-12-17T09:00:00Z", has 20 characters; testing the size first makes the
  // fixed positions valid to read.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':') {
    return bad();
  }
  const std::string_view parts[] = {t.substr(0, 4),  t.substr(5, 2),  t.substr(8, 2),
                                    t.substr(11, 2), t.substr(14, 2), t.substr(17, 2)};
  if (!std::ranges::all_of(parts, digits)) return bad();
  std::string_view rest = t.substr(19);
  // The fraction is dropped, not rounded, but a point must have a digit after it.
  if (rest.starts_with('.')) {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 1) return bad();
    rest.remove_prefix(n);
  }
  seconds offset{0};
  if (rest == "Z" || rest == "z") {
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' &&
             digits(rest.substr(1, 2)) && digits(rest.substr(4, 2))) {
    const int h = number(rest.substr(1, 2));
    const int m = number(rest.substr(4, 2));
    if (h > 23 || m > 59) return bad();
    offset = hours(h) + minutes(m);
    if (rest[0] == '-') offset = -offset;
  } else {
    return bad();
  }
  // Building a date does not validate it; date.ok() below turns down 30 February or month 13.
  const year_month_day date{year(number(parts[0])), month(static_cast<unsigned>(number(parts[1]))),
                            day(static_cast<unsigned>(number(parts[2])))};
  const int hour = number(parts[3]);
  const int minute = number(parts[4]);
  const int second = number(parts[5]);
  // A leap second (:60) is read as the second after :59.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return bad();
  // The offset is subtracted because local time is UTC plus offset: 10:00:00+01:00 becomes
  // 09:00:00Z. A :60 runs over by itself, so 23:59:60 on 31 December is midnight of 1 January.
  return sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - offset;
}

std::string format_rfc3339(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // floor() and not a plain cast, which rounds towards zero: one second before 1970 must give
  // 1969-12-31 with 23:59:59 left over.
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

namespace {

std::unexpected<Refusal> refuse(const Error& error) {
  return std::unexpected(Refusal{Refusal::kFault, error.message});
}
std::unexpected<Refusal> refuse(std::string message) {
  return std::unexpected(Refusal{Refusal::kFault, std::move(message)});
}

}  // namespace

Checked check_manifest(std::span<const std::uint8_t> manifest, std::string_view signature,
                       std::span<const PublicKey> keys, const Expectations& expected) {
  if (manifest.size() > kManifestLimit) return refuse("the manifest is larger than 64 KiB");
  if (signature.size() > kSignatureLimit) return refuse("the signature is larger than 4 KiB");
  // The JSON parser runs only on bytes whose signature held; check_fields() does not look at
  // signatures itself.
  if (auto verified = verify(manifest, signature, keys); !verified) {
    return refuse("manifest signature: " + verified.error().message);
  }
  return check_fields(manifest, expected);
}

Checked check_fields(std::span<const std::uint8_t> manifest, const Expectations& expected) {
  const std::string_view text(reinterpret_cast<const char*>(manifest.data()), manifest.size());
  if (!utf8::is_valid(text)) return refuse("the manifest is not UTF-8");
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return refuse("the manifest is not a JSON object");

  auto product = string_field(doc, "product");
  if (!product) return refuse(product.error());
  if (*product != expected.product) {
    return refuse("product: \"" + *product + "\" is not \"" + expected.product + "\"");
  }
  auto channel = string_field(doc, "channel");
  if (!channel) return refuse(channel.error());
  if (*channel != expected.channel) {
    return refuse("channel: \"" + *channel + "\" is not \"" + expected.channel + "\"");
  }

  Offer offer;
  // The version is parsed here but judged at the end; its text is kept as written because the
  // cached files are named after it.
  auto version_text = string_field(doc, "version");
  if (!version_text) return refuse(version_text.error());
  auto version = SemVer::parse(*version_text);
  if (!version) return refuse("version: " + version.error().message);
  offer.version = *version;
  offer.version_text = *version_text;

  auto published_text = string_field(doc, "published");
  if (!published_text) return refuse(published_text.error());
  auto published = parse_rfc3339(*published_text);
  if (!published) return refuse("published: " + published.error().message);
  auto expires_text = string_field(doc, "expires");
  if (!expires_text) return refuse(expires_text.error());
  auto expires = parse_rfc3339(*expires_text);
  if (!expires) return refuse("expires: " + expires.error().message);
  // Both comparisons are strict: a manifest that expires at the very second of the check is
  // already refused.
  if (!(*published < *expires)) return refuse("expires: not after published");
  if (!(*expires > expected.now)) return refuse("expires: " + *expires_text + " has passed");
  offer.expires = *expires;

  auto artifact = artifact_of(doc, expected.platform);
  if (!artifact) return refuse(artifact.error());
  offer.artifact = std::move(*artifact);

  // Notes may be missing or null and then stay empty; another type refuses the whole manifest.
  if (auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
    if (!notes->is_string()) return refuse("notes: expected a string");
    offer.notes = notes->get<std::string>();
  }

  // Tested before the guard, so an old manifest is no fault even when it is below the accepted
  // version too. With 1.0.3 running and 1.0.5 accepted before, 1.0.2 is kNotNewer, 1.0.4 a fault,
  // and 1.0.5 is taken. A version equal to the guard must pass, as accepting it raises the guard
  // to it and later checks still have to offer it.
  if (!(offer.version > expected.running)) {
    return std::unexpected(Refusal{
        Refusal::kNotNewer,
        "version: " + *version_text + " is not above the running " + expected.running.to_string()});
  }
  // The rollback guard: a version above the running one, but below one accepted before.
  if (expected.highest_accepted && offer.version < *expected.highest_accepted) {
    return refuse("version: " + *version_text + " is below " +
                  expected.highest_accepted->to_string() + ", accepted before");
  }
  return offer;
}

}  // namespace zk::update
