#include "base/glob.hpp"

#include <cstddef>
#include <optional>
#include <utility>

namespace zk::glob {
namespace {

// The result of reading one pattern element at `pos`: whether it accepts `c`, and where the
// next element starts.
struct ElementMatch {
  bool accepts;
  std::size_t next;
};

// Reads a bracket class starting at pattern[pos] == '['. Returns nothing when the class is
// not closed, in which case the '[' is an ordinary character.
std::optional<ElementMatch> match_class(std::string_view pattern, std::size_t pos, char c) {
  std::size_t i = pos + 1;
  bool negated = false;
  if (i < pattern.size() && pattern[i] == '!') {
    negated = true;
    ++i;
  }
  const std::size_t first = i;
  bool member = false;
  while (i < pattern.size()) {
    const char lo = pattern[i];
    if (lo == ']' && i != first) {
      return ElementMatch{member != negated, i + 1};
    }
    // A range "a-z"; a "-" right before the closing "]" is a literal member.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      const auto ulo = static_cast<unsigned char>(lo);
      const auto uhi = static_cast<unsigned char>(pattern[i + 2]);
      const auto uc = static_cast<unsigned char>(c);
      if (ulo <= uc && uc <= uhi) member = true;
      i += 3;
      continue;
    }
    if (lo == c) member = true;
    ++i;
  }
  return std::nullopt;
}

// Whether the single-character element at pattern[pos] ("?", a class or a literal) accepts c.
ElementMatch match_element(std::string_view pattern, std::size_t pos, char c) {
  const char p = pattern[pos];
  if (p == '?') return {true, pos + 1};
  if (p == '[') {
    if (auto m = match_class(pattern, pos, c)) return *m;
  }
  return {p == c, pos + 1};
}

}  // namespace

bool match_label(std::string_view pattern, std::string_view label) {
  // Greedy matching with one backtrack point: the most recent "*". Every other element
  // consumes exactly one character, so retrying from the last star one character further
  // on is complete and keeps the cost at O(pattern * label).
  std::size_t p = 0;
  std::size_t t = 0;
  std::optional<std::size_t> star_p;
  std::size_t star_t = 0;
  while (t < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_t = t;
      continue;
    }
    if (p < pattern.size()) {
      const ElementMatch m = match_element(pattern, p, label[t]);
      if (m.accepts) {
        p = m.next;
        ++t;
        continue;
      }
    }
    if (!star_p) return false;
    p = *star_p;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

UrlGlob::UrlGlob(std::string pattern) : pattern_(std::move(pattern)) {
  std::string_view rest = pattern_;
  leading_star_ = rest.starts_with('*');
  trailing_star_ = rest.ends_with('*');
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t star = rest.find('*', start);
    const std::size_t end = star == std::string_view::npos ? rest.size() : star;
    if (end > start) pieces_.emplace_back(rest.substr(start, end - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
}

bool UrlGlob::matches(std::string_view text) const {
  if (pattern_.find('*') == std::string::npos) return text == pattern_;
  std::size_t first = 0;
  std::size_t last = pieces_.size();
  std::size_t pos = 0;
  std::size_t end = text.size();
  // An anchored first piece must be a prefix and an anchored last piece a suffix.
  if (!leading_star_ && first < last) {
    if (!text.starts_with(pieces_[first])) return false;
    pos = pieces_[first].size();
    ++first;
  }
  if (!trailing_star_ && first < last) {
    const std::string& tail = pieces_[last - 1];
    if (tail.size() > end - pos || !text.ends_with(tail)) return false;
    end -= tail.size();
    --last;
  }
  // The floating pieces in between: taking the leftmost occurrence of each is optimal.
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t found = text.substr(0, end).find(pieces_[i], pos);
    if (found == std::string_view::npos) return false;
    pos = found + pieces_[i].size();
  }
  return pos <= end;
}

bool match_url(std::string_view pattern, std::string_view text) {
  return UrlGlob(std::string(pattern)).matches(text);
}

bool match_posix_path(std::string_view pattern, std::string_view path) {
  // Component by component: both must have the same number of "/"-separated components, and
  // each pattern component must match its path component whole.
  for (;;) {
    const std::size_t p_slash = pattern.find('/');
    const std::size_t t_slash = path.find('/');
    if ((p_slash == std::string_view::npos) != (t_slash == std::string_view::npos)) return false;
    if (!match_label(pattern.substr(0, p_slash), path.substr(0, t_slash))) return false;
    if (p_slash == std::string_view::npos) return true;
    pattern.remove_prefix(p_slash + 1);
    path.remove_prefix(t_slash + 1);
  }
}

}  // namespace zk::glob
