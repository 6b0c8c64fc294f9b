// Unicode's UTS #46 conformance file (IdnaTestV2.txt, from the ICU source package that matches
// the ICU the build links) through the host parser: the host of "https://<source>/x" is the
// file's toAsciiN result with the URL Standard's options, or the URL does not parse.
//
// The URL Standard calls UTS #46 with CheckHyphens, VerifyDnsLength and UseSTD3ASCIIRules
// false, and its host parser does more than ToASCII; so a line applies when
//  - its statuses are read without V2, V3 (hyphens), A4_1, A4_2 and X4_2 (lengths, empty
//    labels);
//  - no column holds ASCII other than letters, digits, "-" and "." (the URL parser acts on
//    those itself, and the file's statuses assume UseSTD3ASCIIRules), nor U+2260, U+226E,
//    U+226F or U+0338 (whose decompositions hold "=", "<" and ">", valid only without
//    UseSTD3ASCIIRules);
//  - no column ends in a number (the host would go to the IPv4 parser instead);
//  - the source is not ASCII-only: ASCII domains are only lower-cased since UTS #46 for
//    Unicode 16, which the URL Standard follows; the file (Unicode 15) still validates their
//    "xn--" labels. Those lines are checked for the lower-casing instead.
//
// The Windows build's IDNA is the system's IdnToAscii (as Wine 8 implements it), which differs
// from UTS #46 with the URL Standard's options in two ways, so its run checks less: it applies
// transitional processing (U+00DF, U+03C2, U+200C and U+200D are mapped or dropped), its
// hyphen and DNS length checks cannot be turned off, and it checks neither the Bidi nor the
// ContextJ rules nor the validity criteria, so it accepts the lines the file expects other
// errors for. There, only the lines the file expects to be valid, without hyphen or length
// errors, and that hold none of those four code points are checked.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "base/utf8.hpp"

namespace {

struct IdnaCase {
  std::size_t line = 0;
  std::string source;
  std::optional<std::string> ascii;  // the host, or nullopt when the URL must not parse
  bool ascii_only_source = false;
  // The mapped domain holds a code point that transitional processing treats differently.
  bool deviation = false;
  // The file reports a hyphen or length error, which the URL Standard's options ignore.
  bool relaxed = false;
};

// Undoes the file's \uXXXX and \x{X...} escapes.
std::string unescape(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::string_view hex;
    std::size_t next = i;
    if (in.substr(i, 2) == "\\u" && i + 6 <= in.size()) {
      hex = in.substr(i + 2, 4);
      next = i + 5;
    } else if (in.substr(i, 3) == "\\x{") {
      const std::size_t close = in.find('}', i);
      if (close != std::string_view::npos) {
        hex = in.substr(i + 3, close - i - 3);
        next = close;
      }
    }
    if (hex.empty()) {
      out.push_back(in[i]);
      continue;
    }
    zk::utf8::append(out, static_cast<char32_t>(std::stoul(std::string(hex), nullptr, 16)));
    i = next;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// A string column: blank means `fallback`, "" means empty.
std::string string_column(std::string_view column, const std::string& fallback) {
  if (column.empty()) {
    return fallback;
  }
  if (column == "\"\"") {
    return "";
  }
  return unescape(column);
}

// A status column ("[B1, V6]"): blank means `fallback`.
std::vector<std::string> status_column(std::string_view column,
                                       const std::vector<std::string>& fallback) {
  if (column.empty()) {
    return fallback;
  }
  std::vector<std::string> statuses;
  std::string text(column);
  for (char& ch : text) {
    if (ch == '[' || ch == ']' || ch == ',') {
      ch = ' ';
    }
  }
  std::istringstream words(text);
  for (std::string status; words >> status;) {
    statuses.push_back(status);
  }
  return statuses;
}

// Whether a status is one the URL Standard's options (CheckHyphens and VerifyDnsLength false)
// ignore.
bool ignored_status(std::string_view status) {
  return status == "V2" || status == "V3" || status == "A4_1" || status == "A4_2" ||
         status == "X4_2";
}

bool is_ascii(std::string_view s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      return false;
    }
  }
  return true;
}

bool has_non_ldh_ascii(std::string_view s) {
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    const bool ldh = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                     b == '-' || b == '.';
    if (b < 0x80 && !ldh) {
      return true;
    }
  }
  return false;
}

bool has_std3_valid_only(std::string_view s) {
  for (const char* cp : {"\u2260", "\u226E", "\u226F", "\u0338"}) {
    if (s.find(cp) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool has_deviation(std::string_view s) {
  for (const char* cp : {"\u00DF", "\u03C2", "\u200C", "\u200D"}) {
    if (s.find(cp) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Whether this build's IDNA is held to the line (see the top of the file).
bool checked_here(const IdnaCase& c) {
#ifdef _WIN32
  return c.ascii_only_source || (c.ascii.has_value() && !c.deviation && !c.relaxed);
#else
  (void)c;
  return true;
#endif
}

// The URL parser's ends-in-a-number check on a domain whose dots may still be the ideographic
// and full-width ones.
bool ends_in_a_number(std::string s) {
  for (const char* dot : {"\u3002", "\uFF0E", "\uFF61"}) {
    for (std::size_t at = s.find(dot); at != std::string::npos; at = s.find(dot, at)) {
      s.replace(at, std::string_view(dot).size(), ".");
    }
  }
  std::string_view domain(s);
  if (!domain.empty() && domain.back() == '.') {
    if (domain.size() == 1) {
      return false;
    }
    domain.remove_suffix(1);
  }
  const std::size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) {
    return false;
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    last.remove_prefix(2);
    return last.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  }
  return last.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string ascii_lower(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') {
      ch = static_cast<char>(ch - 'A' + 'a');
    }
  }
  return s;
}

struct Loaded {
  std::vector<IdnaCase> cases;
  std::string error;
};

Loaded load() {
  Loaded loaded;
  std::ifstream in(ZK_IDNA_TEST_FILE);
  if (!in) {
    loaded.error = std::string("cannot read ") + ZK_IDNA_TEST_FILE;
    return loaded;
  }
  std::size_t number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    const std::string_view line = trim(std::string_view(text).substr(0, text.find('#')));
    if (line.empty()) {
      continue;
    }
    std::vector<std::string_view> columns;
    for (std::size_t start = 0;;) {
      const std::size_t semicolon = line.find(';', start);
      columns.push_back(trim(line.substr(start, semicolon - start)));
      if (semicolon == std::string_view::npos) {
        break;
      }
      start = semicolon + 1;
    }
    if (columns.size() < 5) {
      loaded.error = "line " + std::to_string(number) + " has fewer than five columns";
      return loaded;
    }
    const std::string source = string_column(columns[0], "");
    const std::string to_unicode = string_column(columns[1], source);
    const auto to_unicode_status = status_column(columns[2], {});
    const std::string to_ascii = string_column(columns[3], to_unicode);
    const auto to_ascii_status = status_column(columns[4], to_unicode_status);

    bool applies = !source.empty();
    for (const std::string* s : {&source, &to_unicode, &to_ascii}) {
      applies =
          applies && !has_non_ldh_ascii(*s) && !has_std3_valid_only(*s) && !ends_in_a_number(*s);
    }
    if (!applies) {
      continue;
    }
    std::size_t errors = 0;
    for (const auto& status : to_ascii_status) {
      errors += ignored_status(status) ? 0U : 1U;
    }
    IdnaCase c{number,
               source,
               std::nullopt,
               is_ascii(source),
               has_deviation(to_unicode),
               errors != to_ascii_status.size()};
    if (c.ascii_only_source) {
      c.ascii = ascii_lower(source);
    } else if (errors == 0 && !to_ascii.empty()) {
      c.ascii = to_ascii;
    }
    loaded.cases.push_back(std::move(c));
  }
  return loaded;
}

const Loaded& suite() {
  static const Loaded loaded = load();
  return loaded;
}

TEST(IdnaConformance, FileGivesCasesOfEveryKind) {
  ASSERT_TRUE(suite().error.empty()) << suite().error;
  std::size_t valid = 0;
  std::size_t invalid = 0;
  std::size_t ascii = 0;
  for (const IdnaCase& c : suite().cases) {
    if (c.ascii_only_source) {
      ++ascii;
    } else if (c.ascii) {
      ++valid;
    } else {
      ++invalid;
    }
  }
  // A reading or filtering fault that drops whole kinds of lines would let the next test pass.
  EXPECT_GT(valid, 100U);
  EXPECT_GT(invalid, 100U);
  EXPECT_GT(ascii, 100U);
  std::cout << "IdnaTestV2.txt: " << valid << " valid, " << invalid << " invalid, " << ascii
            << " ASCII-only lines apply\n";
}

TEST(IdnaConformance, HostIsToAsciiOfEveryApplicableLine) {
  ASSERT_TRUE(suite().error.empty()) << suite().error;
  std::size_t mismatches = 0;
  std::size_t checked = 0;
  for (const IdnaCase& c : suite().cases) {
    if (!checked_here(c)) {
      continue;
    }
    ++checked;
    const auto url = zk::url::parse("https://" + c.source + "/x");
    std::string got = url ? std::string(url->hostname()) : std::string("(failure)");
    const std::string want = c.ascii ? *c.ascii : std::string("(failure)");
    if (url && url->pathname() != "/x") {
      got += " with path " + std::string(url->pathname());
    }
    if (got != want) {
      ++mismatches;
      ADD_FAILURE() << "IdnaTestV2.txt line " << c.line << ": \"" << c.source << "\": expected "
                    << want << ", got " << got;
    }
  }
  EXPECT_EQ(mismatches, 0U) << "of " << checked << " lines checked";
  EXPECT_GT(checked, 1000U);
}

}  // namespace
