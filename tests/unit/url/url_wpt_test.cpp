// The WHATWG URL conformance suite's urltestdata.json (parsing), as Debian's librust-url-dev
// installs it, read when the tests run.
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

// Cases where the installed copy of the suite (Debian's, taken from an older release of the
// suite) expects what the URL Standard no longer says; the parser follows the current text.
// Keyed by the suite's input; `href` is the current expectation (nullopt: failure).
struct Revision {
  std::optional<std::string> href;
  const char* reason;
};

const std::map<std::string, Revision>& revised_cases() {
  constexpr const char* kAsciiFastPath =
      "ASCII domains are only lower-cased since UTS #46 for Unicode 16: labels that start with "
      "\"xn--\" are no longer Punycode-validated, so the host is valid";
  constexpr const char* kCaretInPath =
      "U+005E (^) has joined the path percent-encode set since this copy of the suite was made";
  static const std::map<std::string, Revision> revisions = {
      {"http://a.b.c.xn--pokxncvks", {"http://a.b.c.xn--pokxncvks/", kAsciiFastPath}},
      {"http://a.b.c.XN--pokxncvks", {"http://a.b.c.xn--pokxncvks/", kAsciiFastPath}},
      {"http://a.b.c.Xn--pokxncvks", {"http://a.b.c.xn--pokxncvks/", kAsciiFastPath}},
      {"http://10.0.0.xn--pokxncvks", {"http://10.0.0.xn--pokxncvks/", kAsciiFastPath}},
      {"http://10.0.0.XN--pokxncvks", {"http://10.0.0.xn--pokxncvks/", kAsciiFastPath}},
      {"http://10.0.0.xN--pokxncvks", {"http://10.0.0.xn--pokxncvks/", kAsciiFastPath}},
      {"file://xn--/p", {"file://xn--/p", kAsciiFastPath}},
      {"foo://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~",
       {"foo://host/%20!%22$%&'()*+,-./:;%3C=%3E@[\\]%5E_%60%7B|%7D~", kCaretInPath}},
      {"wss://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~",
       {"wss://host/%20!%22$%&'()*+,-./:;%3C=%3E@[/]%5E_%60%7B|%7D~", kCaretInPath}},
  };
  return revisions;
}

// Cases where the Windows build's IDNA, the system's IdnToAscii (as Wine 8 implements it),
// differs from UTS #46 with the URL Standard's options. Keyed by the suite's input.
const std::map<std::string, std::string>& system_idna_exceptions() {
  static const std::map<std::string, std::string> exceptions = {
#ifdef _WIN32
      {"https://fa\u00DF.ExAmPlE/", "IdnToAscii maps U+00DF to \"ss\" (transitional processing)"},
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
  const std::string path = std::string(ZK_URL_SUITE_DIR) + "/" + file;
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
  if (const auto it = system_idna_exceptions().find(input); it != system_idna_exceptions().end()) {
    return it->second;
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

  if (const auto it = revised_cases().find(input); it != revised_cases().end()) {
    const Revision& revision = it->second;
    SCOPED_TRACE(revision.reason);
    if (!revision.href) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      return;
    }
    ASSERT_TRUE(url) << "failed: " << url.error().message;
    EXPECT_EQ(url->href(), *revision.href);
    return;
  }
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

}  // namespace
