#pragma once
// Glob patterns for window and webview labels, and the plainer "*"-only form used for URL
// scope entries.

#include <string>
#include <string_view>
#include <vector>

namespace zk::glob {

// Matches a label against a shell-style pattern, case-sensitively and over the whole label:
//   "*"      any run of characters, the empty run included
//   "?"      exactly one character
//   "[abc]"  one of the listed characters; "[a-z]" a range; "[!x]" any character but those
//            listed. A "]" right after "[" or "[!" is a member, and a "-" first or last is
//            literal. A "[" without its closing "]" stands for itself.
// Characters are bytes: a label is matched as the byte string it is.
bool match_label(std::string_view pattern, std::string_view label);

// A URL pattern in which "*" stands for any run of characters and every other character
// stands for itself. The pattern is split once into its literal pieces so that matching
// many URLs against it costs no reparsing.
class UrlGlob {
 public:
  explicit UrlGlob(std::string pattern);

  const std::string& pattern() const { return pattern_; }
  bool matches(std::string_view text) const;

  friend bool operator==(const UrlGlob& a, const UrlGlob& b) { return a.pattern_ == b.pattern_; }

 private:
  std::string pattern_;
  // The literal pieces between the stars, in order, and whether the pattern starts or ends
  // with a star (so the first and last piece may float).
  std::vector<std::string> pieces_;
  bool leading_star_ = false;
  bool trailing_star_ = false;
};

// One-off form of UrlGlob(pattern).matches(text).
bool match_url(std::string_view pattern, std::string_view text);

// Matches a file-system path against a pattern by POSIX file-name rules (as fnmatch with
// FNM_PATHNAME): "/" is matched only by a "/" in the pattern, so "*", "?" and classes stay
// within one path component; within a component the rules are those of match_label.
bool match_posix_path(std::string_view pattern, std::string_view path);

}  // namespace zk::glob
