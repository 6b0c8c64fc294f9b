/*
 * Turns locale names into spelling tags by cutting each at its first '.' or '@', then dropping
 * unfit and repeated ones.
 */
#include "spelling_languages.hpp"

#include <algorithm>

namespace zk::host::spelling {
namespace {

bool is_tag(const std::string& tag) {
  if (tag.empty() || tag == "C" || tag == "POSIX") return false;
  return std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

}  // namespace

std::vector<std::string> languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  for (const auto& name : locale_names) {
    const std::string tag = name.substr(0, name.find_first_of(".@"));
    // "de_DE.UTF-8" and "de_DE" both give "de_DE"; only the first is added, which keeps the
    // caller's order of preference.
    if (is_tag(tag) && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  if (tags.empty()) tags.emplace_back("en_US");
  return tags;
}

}  // namespace zk::host::spelling
