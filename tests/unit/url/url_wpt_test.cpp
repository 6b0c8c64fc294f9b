// The web-platform-tests URL conformance suite: urltestdata.json (parsing) and toascii.json
// (host parsing), read from the shared test data when the tests run.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/url.hpp"

namespace {

using nlohmann::json;

// Cases that fail only because ICU 72's Unicode/IDNA data predates the suite. Keyed by the
// suite's input. Nothing else is excused.
const std::map<std::string, std::string>& icu_data_exceptions() {
  static const std::map<std::string, std::string> exceptions = {
      {"look\u180Eout.net",
       "U+180E is mapped to nothing by the IDNA table of Unicode 16; ICU 72 disallows it"},
      {"look\u206Bout.net",
       "U+206B is mapped to nothing by the IDNA table of Unicode 16; ICU 72 disallows it"},
      {"\u04C0.com", "U+04C0 maps to U+04CF since Unicode 16; ICU 72 disallows it"},
      {"\U0002F868.com",
       "U+2F868's corrected decomposition (U+36FC) is valid since Unicode 16; ICU 72 disallows it"},
      {"\u2183.com", "U+2183 maps to U+2184 since Unicode 16; ICU 72 disallows it"},
      {"\u1E9E.com", "U+1E9E maps to U+00DF since Unicode 15.1; ICU 72 maps it to \"ss\""},
      {"\u1E9E.foo.com", "U+1E9E maps to U+00DF since Unicode 15.1; ICU 72 maps it to \"ss\""},
  };
  return exceptions;
}

// Cases where the Windows build's IDNA, the system's IdnToAscii (as Wine 8 implements it),
// differs from UTS #46 with the URL Standard's options. Keyed by the suite's input.
const std::map<std::string, std::string>& system_idna_exceptions() {
  static const std::map<std::string, std::string> exceptions = {
#ifdef _WIN32
      {"https://fa\u00DF.ExAmPlE/", "IdnToAscii maps U+00DF to \"ss\" (transitional processing)"},
      {"-x.\u00DF", "IdnToAscii maps U+00DF to \"ss\" (transitional processing)"},
      {"x-.\u00DF", "IdnToAscii maps U+00DF to \"ss\" (transitional processing)"},
      {"x..\u00DF", "IdnToAscii maps U+00DF to \"ss\" (transitional processing)"},
      {"xn--a.\u00DF", "IdnToAscii maps U+00DF to \"ss\" (transitional processing)"},
      {"xn--zca.\u00DF", "IdnToAscii maps U+00DF to \"ss\" (transitional processing)"},
      {"ab--c.\u00DF", "IdnToAscii maps U+00DF to \"ss\" (transitional processing)"},
      {"fa\u00DF.de", "IdnToAscii maps U+00DF to \"ss\" (transitional processing)"},
      {"x01234567890123456789012345678901234567890123456789012345678901x.\u00DF",
       "IdnToAscii maps U+00DF to \"ss\" (transitional processing)"},
      {"\u03B2\u03CC\u03BB\u03BF\u03C2.com",
       "IdnToAscii maps final sigma U+03C2 to U+03C3 (transitional processing)"},
      {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", "IdnToAscii drops U+200D (transitional processing)"},
      {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3.com", "IdnToAscii drops U+200D (transitional processing)"},
      {"\u0646\u0627\u0645\u0647\u200C\u0627\u06CC",
       "IdnToAscii drops U+200C (transitional processing)"},
      {"\u0646\u0627\u0645\u0647\u200C\u0627\u06CC.com",
       "IdnToAscii drops U+200C (transitional processing)"},
      {"\u064Aa", "IdnToAscii does not apply the Bidi rule"},
      {"look\u05BEout.net", "IdnToAscii does not apply the Bidi rule"},
      {"a\u2020--", "IdnToAscii checks hyphens (CheckHyphens cannot be turned off)"},
      {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
       "IdnToAscii enforces the DNS label length (VerifyDnsLength cannot be turned off)"},
      {"01234567890123456789012345678901234567890123456789."
       "01234567890123456789012345678901234567890123456789."
       "01234567890123456789012345678901234567890123456789."
       "01234567890123456789012345678901234567890123456789."
       "0123456789012345678901234567890123456789012345678.\u00DF",
       "IdnToAscii enforces the DNS name length (VerifyDnsLength cannot be turned off)"},
#endif
  };
  return exceptions;
}

struct Case {
  std::string name;        // readable, unique test name
  json data;               // the suite's entry
  std::string load_error;  // set when the file could not be read
};

// gtest prints parameters of failed cases; show the suite's entry instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.data.dump(); }

std::string readable_name(std::size_t index, const std::string& input) {
  std::string name = "n" + std::to_string(index) + "_";
  for (char ch : input) {
    if (name.size() > 48) {
      break;
    }
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
      name.push_back(ch);
    } else if (name.back() != '_') {
      name.push_back('_');
    }
  }
  return name;
}

std::vector<Case> load(const char* file) {
  const std::string path = std::string(ZK_WPT_URL_DIR) + "/" + file;
  std::ifstream in(path);
  json entries = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!in || !entries.is_array()) {
    return {Case{"load_error", json(), "cannot read the JSON array in " + path}};
  }
  std::vector<Case> cases;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].is_string()) {
      continue;  // comments
    }
    cases.push_back(Case{readable_name(i, entries[i].value("input", "")), entries[i], ""});
  }
  return cases;
}

std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

std::optional<std::string> excused(const std::string& input) {
  for (const auto* exceptions : {&icu_data_exceptions(), &system_idna_exceptions()}) {
    if (const auto it = exceptions->find(input); it != exceptions->end()) {
      return it->second;
    }
  }
  return std::nullopt;
}

class UrlTestData : public testing::TestWithParam<Case> {};

TEST_P(UrlTestData, ParsesAsTheSuiteExpects) {
  const Case& c = GetParam();
  ASSERT_TRUE(c.load_error.empty()) << c.load_error;
  const json& t = c.data;
  const std::string input = t.at("input").get<std::string>();
  if (auto reason = excused(input)) {
    GTEST_SKIP() << *reason;
  }
  SCOPED_TRACE("input: " + input);

  std::optional<zk::url::Url> base;
  if (t.contains("base") && t.at("base").is_string()) {
    auto parsed_base = zk::url::parse(t.at("base").get<std::string>());
    ASSERT_TRUE(parsed_base) << "base did not parse: " << parsed_base.error().message;
    base = std::move(*parsed_base);
  }
  const auto url = zk::url::parse(input, base ? &*base : nullptr);

  if (t.value("failure", false)) {
    EXPECT_FALSE(url) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url) << "failed: " << url.error().message;
  EXPECT_EQ(url->href(), t.at("href").get<std::string>());
  EXPECT_EQ(url->protocol(), t.at("protocol").get<std::string>());
  EXPECT_EQ(url->username(), t.at("username").get<std::string>());
  EXPECT_EQ(url->password(), t.at("password").get<std::string>());
  EXPECT_EQ(url->host_and_port(), t.at("host").get<std::string>());
  EXPECT_EQ(url->hostname(), t.at("hostname").get<std::string>());
  EXPECT_EQ(url->port_text(), t.at("port").get<std::string>());
  EXPECT_EQ(url->pathname(), t.at("pathname").get<std::string>());
  EXPECT_EQ(url->search(), t.at("search").get<std::string>());
  EXPECT_EQ(url->hash(), t.at("hash").get<std::string>());
  if (t.contains("origin")) {
    EXPECT_EQ(url->origin(), t.at("origin").get<std::string>());
  }
  // The serialization is a fixed point of the parser.
  const auto reparsed = zk::url::parse(url->href());
  ASSERT_TRUE(reparsed) << reparsed.error().message;
  EXPECT_EQ(reparsed->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(load("urltestdata.json")), case_name);

// toascii.json through the host parser: the suite's own harness checks the host of
// "https://<input>/x"; a null output means the URL does not parse.
class ToAsciiData : public testing::TestWithParam<Case> {};

TEST_P(ToAsciiData, HostIsDomainToAscii) {
  const Case& c = GetParam();
  ASSERT_TRUE(c.load_error.empty()) << c.load_error;
  const json& t = c.data;
  const std::string input = t.at("input").get<std::string>();
  if (auto reason = excused(input)) {
    GTEST_SKIP() << *reason;
  }
  SCOPED_TRACE("input: " + input);
  const auto url = zk::url::parse("https://" + input + "/x");
  if (t.at("output").is_null()) {
    EXPECT_FALSE(url) << "parsed with host " << url->hostname();
    return;
  }
  ASSERT_TRUE(url) << "failed: " << url.error().message;
  const std::string output = t.at("output").get<std::string>();
  EXPECT_EQ(url->host_and_port(), output);
  EXPECT_EQ(url->hostname(), output);
  EXPECT_EQ(url->pathname(), "/x");
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiData, testing::ValuesIn(load("toascii.json")), case_name);

}  // namespace
