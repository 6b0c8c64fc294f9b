/*
 * Decides by ASCII rules, whatever the locale, whether a text can be a URL scheme: "my-app2"
 * passes, while an empty text, "2app" and "my_app" do not.
 */
#include "host/deep_link_service_registration.hpp"

namespace zk::host {

namespace {
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool is_valid_scheme_name(std::string_view name) {
  if (name.empty() || !is_ascii_alpha(name.front())) return false;
  for (char c : name) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace zk::host
