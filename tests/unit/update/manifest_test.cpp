// The manifest's field rules, one table; the order of the checks (sizes, then the signature,
// then the fields); RFC 3339 times.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "files.hpp"
#include "update/manifest.hpp"

namespace zk::update {
namespace {

using nlohmann::json;
using testing::bytes_of;
using namespace std::chrono;

// 2026-12-17T02:00:00Z. The expiry cases below sit one second before it, exactly on it and one
// second after it.
const sys_seconds kNow = sys_days(year(2026) / 12 / 17) + hours(2);

Expectations expected() {
  return {.product = "com.zelkora.merchant",
          .channel = "stable",
          .platform = std::string(kLinuxDeb),
          .running = *SemVer::parse("1.0.2"),
          .highest_accepted = *SemVer::parse("1.0.3"),
          .now = kNow};
}

// The base that the tests below alter, one that passes each rule as it stands. The two artifacts
// differ in size, 1835008 and 2, so a test can see which platform's entry was picked. The expiry
// has an offset so that reading it also tests the conversion to UTC.
json valid_manifest() {
  // Right in form, which is what the field rules look at; no file is hashed in these tests.
  const std::string sha(64, 'a');
  return {{"product", "com.zelkora.merchant"},
          {"channel", "stable"},
          {"version", "1.0.4"},
          {"published", "2026-12-16T09:00:00Z"},
          {"expires", "2027-01-16T09:00:00+01:00"},
          {"notes", "Fixes."},
          {"artifacts",
           {{"linux-x86_64-deb",
             {{"url", "https://dashboard.zelkora.com/r/zk_1.0.4_amd64.deb"},
              {"size", 1835008},
              {"sha256", sha}}},
            {"windows-x86_64-installer",
             {{"url", "https://dashboard.zelkora.com/r/zk_1.0.4_x64-setup.exe"},
              {"size", 2},
              {"sha256", sha}}}}}};
}

// Goes through real JSON text, so parsing is covered too, and calls check_fields directly, which
// needs no signature. The text has its own variable because bytes_of borrows it for the length of
// the call.
Checked check(const json& manifest, const Expectations& e = expected()) {
  const std::string text = manifest.dump();
  return check_fields(bytes_of(text), e);
}

TEST(ManifestFieldsTest, AcceptsAValidManifestForEachPlatform) {
  auto offer = check(valid_manifest());
  ASSERT_TRUE(offer) << offer.error().message;
  EXPECT_EQ(offer->version_text, "1.0.4");
  EXPECT_EQ(offer->artifact.url, "https://dashboard.zelkora.com/r/zk_1.0.4_amd64.deb");
  EXPECT_EQ(offer->artifact.size, 1835008u);
  // 09:00 at +01:00 is 08:00 UTC.
  EXPECT_EQ(offer->expires, sys_days(year(2027) / 1 / 16) + hours(8));
  EXPECT_EQ(offer->notes, "Fixes.");

  // The manifest stays the same and the expected platform alone changes, which must select the
  // other artifact.
  auto windows = expected();
  windows.platform = std::string(kWindowsInstaller);
  auto other = check(valid_manifest(), windows);
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(other->artifact.size, 2u);
}

// One row of the table: `change` starts from the valid manifest and the usual expectations and may
// alter either. `error` is a part of the message that must appear, not the whole of it.
struct FieldCase {
  const char* name;
  std::function<void(json&, Expectations&)> change;
  const char* error;  // empty: accepted
};

// Rows that depend on semantic version order: 1.0.2-rc.1 comes before 1.0.2, and build metadata
// does not count, so 1.0.2+b7 equals 1.0.2; neither is above the running version. Equal to the
// highest accepted version is allowed, so an update that was accepted but not installed can be
// offered again.
TEST(ManifestFieldsTest, EveryRule) {
  // Returns a reference into the manifest, so the rows change it in place. Rows that capture this
  // by reference are run before the function returns.
  const auto artifact = [](json& m) -> json& { return m["artifacts"]["linux-x86_64-deb"]; };
  // Rows at a limit: an expiry equal to now has passed, and one second later is accepted. 03:00 at
  // +01:30 is 01:30 UTC, half an hour before kNow, although its clock time looks later. 1u << 30
  // is exactly 1 GiB, so one more is the smallest size refused for being too large.
  const FieldCase cases[] = {
      {"other product", [](json& m, Expectations&) { m["product"] = "com.zelkora.other"; },
       "product: \"com.zelkora.other\" is not \"com.zelkora.merchant\""},
      {"product missing", [](json& m, Expectations&) { m.erase("product"); }, "product: missing"},
      {"product not text", [](json& m, Expectations&) { m["product"] = 1; },
       "product: expected a string"},
      {"other channel", [](json& m, Expectations&) { m["channel"] = "beta"; },
       "channel: \"beta\" is not \"stable\""},
      {"channel case", [](json& m, Expectations&) { m["channel"] = "Stable"; }, "channel:"},
      {"running version", [](json& m, Expectations&) { m["version"] = "1.0.2"; },
       "version: 1.0.2 is not above the running 1.0.2"},
      {"older version",
       [](json& m, Expectations& e) {
         m["version"] = "1.0.1";
         // Without the guard, the running 1.0.2 is the one version that can refuse 1.0.1.
         e.highest_accepted.reset();
       },
       "is not above the running"},
      {"pre-release of the running version",
       [](json& m, Expectations&) { m["version"] = "1.0.2-rc.1"; }, "is not above the running"},
      {"build metadata only", [](json& m, Expectations&) { m["version"] = "1.0.2+b7"; },
       "is not above the running"},
      {"below the highest accepted",
       [](json& m, Expectations& e) {
         // 1.0.4 is above the running 1.0.2 but below 1.0.5, so the guard alone refuses it.
         m["version"] = "1.0.4";
         e.highest_accepted = *SemVer::parse("1.0.5");
       },
       "version: 1.0.4 is below 1.0.5, accepted before"},
      {"equal to the highest accepted", [](json& m, Expectations&) { m["version"] = "1.0.3"; }, ""},
      {"no highest accepted yet",
       [](json& m, Expectations& e) {
         m["version"] = "1.0.3";
         // With no version accepted before, being above the running 1.0.2 is enough.
         e.highest_accepted.reset();
       },
       ""},
      {"version not semantic", [](json& m, Expectations&) { m["version"] = "1.0.4.1"; },
       "version:"},
      {"version with v", [](json& m, Expectations&) { m["version"] = "v1.0.4"; }, "version:"},
      {"version number", [](json& m, Expectations&) { m["version"] = 104; },
       "version: expected a string"},
      {"expired", [](json& m, Expectations&) { m["expires"] = "2026-12-17T01:59:59Z"; },
       "expires: 2026-12-17T01:59:59Z has passed"},
      {"expires now", [](json& m, Expectations&) { m["expires"] = "2026-12-17T02:00:00Z"; },
       "has passed"},
      {"expires in a second", [](json& m, Expectations&) { m["expires"] = "2026-12-17T02:00:01Z"; },
       ""},
      {"expired by its offset",
       [](json& m, Expectations&) { m["expires"] = "2026-12-17T03:00:00+01:30"; }, "has passed"},
      {"expires missing", [](json& m, Expectations&) { m.erase("expires"); }, "expires: missing"},
      {"expires without zone", [](json& m, Expectations&) { m["expires"] = "2027-01-16T09:00:00"; },
       "expires: \"2027-01-16T09:00:00\" is not an RFC 3339 time"},
      {"published after expires",
       [](json& m, Expectations&) { m["published"] = "2027-02-01T00:00:00Z"; },
       "expires: not after published"},
      {"published not a time", [](json& m, Expectations&) { m["published"] = "yesterday"; },
       "published: \"yesterday\" is not an RFC 3339 time"},
      {"no artifacts", [](json& m, Expectations&) { m.erase("artifacts"); },
       "artifacts: expected an object"},
      {"artifacts a list", [](json& m, Expectations&) { m["artifacts"] = json::array(); },
       "artifacts: expected an object"},
      {"no artifact for the platform",
       [](json& m, Expectations&) { m["artifacts"].erase("linux-x86_64-deb"); },
       "artifacts: nothing for linux-x86_64-deb"},
      {"url over http",
       [&](json& m, Expectations&) { artifact(m)["url"] = "http://dashboard.zelkora.com/a.deb"; },
       "artifacts.linux-x86_64-deb.url: not an https URL"},
      {"url with credentials",
       [&](json& m, Expectations&) { artifact(m)["url"] = "https://u:p@zelkora.com/a.deb"; },
       "not an https URL without credentials"},
      {"url relative", [&](json& m, Expectations&) { artifact(m)["url"] = "/r/a.deb"; },
       "not an https URL"},
      {"url file", [&](json& m, Expectations&) { artifact(m)["url"] = "file:///tmp/a.deb"; },
       "not an https URL"},
      {"size zero", [&](json& m, Expectations&) { artifact(m)["size"] = 0; },
       "artifacts.linux-x86_64-deb.size: must be 1 byte to 1 GiB"},
      {"size negative", [&](json& m, Expectations&) { artifact(m)["size"] = -1; },
       "size: expected a whole number of bytes"},
      {"size fraction", [&](json& m, Expectations&) { artifact(m)["size"] = 1.5; },
       "size: expected a whole number"},
      {"size text", [&](json& m, Expectations&) { artifact(m)["size"] = "1"; },
       "size: expected a whole number"},
      {"size above 1 GiB", [&](json& m, Expectations&) { artifact(m)["size"] = (1u << 30) + 1; },
       "must be 1 byte to 1 GiB"},
      {"sha256 upper case",
       [&](json& m, Expectations&) { artifact(m)["sha256"] = std::string(64, 'A'); },
       "sha256: expected 64 lower-case hexadecimal digits"},
      {"sha256 short",
       [&](json& m, Expectations&) { artifact(m)["sha256"] = std::string(63, 'a'); },
       "sha256: expected 64"},
      {"sha256 missing", [&](json& m, Expectations&) { artifact(m).erase("sha256"); },
       "artifacts.linux-x86_64-deb.sha256: missing"},
      {"notes not text", [](json& m, Expectations&) { m["notes"] = json::array(); },
       "notes: expected a string"},
      {"notes left out", [](json& m, Expectations&) { m.erase("notes"); }, ""},
      {"unknown field", [](json& m, Expectations&) { m["mirror"] = "https://elsewhere"; }, ""},
  };
  for (const FieldCase& c : cases) {
    // Both are built anew for each row, so one row's change cannot reach the next.
    json manifest = valid_manifest();
    Expectations e = expected();
    c.change(manifest, e);
    auto offer = check(manifest, e);
    if (std::string_view(c.error).empty()) {
      // The streamed message is evaluated when the expectation fails, so error() is not read from
      // an accepted offer.
      EXPECT_TRUE(offer) << c.name << ": " << offer.error().message;
      continue;
    }
    // Fatal, because the checks below read error(), which an accepted offer does not have.
    ASSERT_FALSE(offer) << c.name << ": accepted";
    EXPECT_NE(offer.error().message.find(c.error), std::string::npos)
        << c.name << ": " << offer.error().message;
    // Only a valid manifest of no newer version is "nothing to do" rather than a fault.
    const bool not_newer =
        std::string_view(c.error).find("not above the running") != std::string_view::npos;
    // Checked in both directions: a version that is not newer must have this kind, and any other
    // refusal must not. A version below the highest accepted one is therefore a fault, not
    // "nothing to do".
    EXPECT_EQ(offer.error().kind == Refusal::kNotNewer, not_newer) << c.name;
  }
}

// A manifest of no newer version that is also faulty otherwise reports the fault.
TEST(ManifestFieldsTest, AFaultOutweighsNoNewerVersion) {
  json manifest = valid_manifest();
  manifest["version"] = "1.0.1";
  // This is before both kNow and the published time. The messages for both faults start with
  // "expires:", so the test holds whichever is found first.
  manifest["expires"] = "2026-01-01T00:00:00Z";
  auto offer = check(manifest);
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error().kind, Refusal::kFault);
  EXPECT_NE(offer.error().message.find("expires:"), std::string::npos) << offer.error().message;
}

TEST(ManifestFieldsTest, RefusesTextThatIsNotAJsonObject) {
  // Besides other JSON types and text cut short, this covers text after a complete object and the
  // byte 0xFF, which cannot occur in UTF-8. A refusal must come back as a result: an exception
  // from the parser would fail the test.
  for (const std::string_view text :
       {"", "[]", "\"x\"", "{", "{\"product\":\"a\"}garbage", "{\"notes\":\"\xff\"}"}) {
    EXPECT_FALSE(check_fields(bytes_of(text), expected())) << text;
  }
}

// Sizes come first, then the signature; an unsigned file is never parsed.
TEST(ManifestCheckTest, SizesAndSignatureComeBeforeTheFields) {
  const std::string signature =
      "untrusted comment: x\nRUQAAAAAAAAAAA==\ntrusted comment: x\nAAAA\n";
  // One byte over the limit. The text is neither signed nor JSON, so the size message shows that
  // the size was looked at first.
  const std::string oversized(kManifestLimit + 1, ' ');
  auto big = check_manifest(bytes_of(oversized), signature, {}, expected());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "the manifest is larger than 64 KiB");
  // The manifest is within its limit here, so the signature's length is what gets refused.
  auto long_signature =
      check_manifest(bytes_of("{}"), std::string(kSignatureLimit + 1, 'x'), {}, expected());
  ASSERT_FALSE(long_signature);
  EXPECT_EQ(long_signature.error().message, "the signature is larger than 4 KiB");
  // Not JSON and not signed: the signature's fault is the one reported.
  auto garbage = check_manifest(bytes_of("not json"), signature, {}, expected());
  ASSERT_FALSE(garbage);
  // rfind with position 0 looks for the prefix at the start alone, so this is a "starts with"
  // check.
  EXPECT_EQ(garbage.error().message.rfind("manifest signature: ", 0), 0u)
      << garbage.error().message;
}

TEST(Rfc3339Test, ReadsTimesWithZones) {
  // A row without a time is text that must be refused.
  struct Case {
    const char* text;
    std::optional<sys_seconds> time;
  };
  // The accepted rows of this date all name this one instant. An offset is subtracted: 10:30 at
  // +01:30 and 08:00 at -01:00 are both 09:00 UTC. A fraction is dropped, not rounded, so
  // 09:00:00.999 stays 09:00:00.
  const sys_seconds base = sys_days(year(2026) / 12 / 17) + hours(9);
  // The refused rows differ from a valid time in one detail: a day or month that does not exist,
  // hour 24, no zone, a space for the T, a point without digits, an offset without its colon or of
  // 24 hours, a one-digit month, a sign in the year. 29 February passes for 2024, a leap year, and
  // fails for 2026.
  const Case cases[] = {
      {"2026-12-17T09:00:00Z", base},
      {"2026-12-17t09:00:00z", base},
      {"2026-12-17T09:00:00.999Z", base},
      {"2026-12-17T10:30:00+01:30", base},
      {"2026-12-17T08:00:00-01:00", base},
      {"2024-02-29T00:00:00Z", sys_seconds(sys_days(year(2024) / 2 / 29))},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-17T24:00:00Z", std::nullopt},
      {"2026-12-17T09:00:00", std::nullopt},
      {"2026-12-17 09:00:00Z", std::nullopt},
      {"2026-12-17T09:00:00.Z", std::nullopt},
      {"2026-12-17T09:00:00+0100", std::nullopt},
      {"2026-12-17T09:00:00+24:00", std::nullopt},
      {"2026-1-17T09:00:00Z", std::nullopt},
      {"+026-12-17T09:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) {
    auto time = parse_rfc3339(c.text);
    if (c.time) {
      ASSERT_TRUE(time) << c.text << ": " << time.error().message;
      EXPECT_EQ(*time, *c.time) << c.text;
    } else {
      EXPECT_FALSE(time) << c.text;
    }
  }
  // Minutes and seconds below ten keep their leading zero: 5 and 7 become 05:07.
  EXPECT_EQ(format_rfc3339(base + minutes(5) + seconds(7)), "2026-12-17T09:05:07Z");
}

}  // namespace
}  // namespace zk::update
