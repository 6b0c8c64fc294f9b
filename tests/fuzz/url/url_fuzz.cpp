// Any input: no crash, no sanitizer report. Any input that parses (alone or against a base):
// its href parses again to the same record, component by component, and the accessors stay
// inside the href.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/url.hpp"
#include "require.hpp"

namespace {

using zk::fuzz::require;

void check_round_trip(const zk::url::Url& url) {
  const auto again = zk::url::parse(url.href());
  require(again.has_value());
  require(again->href() == url.href());
  require(again->scheme() == url.scheme());
  require(again->username() == url.username());
  require(again->password() == url.password());
  require(again->host() == url.host());
  require(again->port() == url.port());
  require(again->pathname() == url.pathname());
  require(again->has_opaque_path() == url.has_opaque_path());
  require(again->query() == url.query());
  require(again->fragment() == url.fragment());
  require(again->origin() == url.origin());
  require(again->host_and_port() == url.host_and_port());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto url = zk::url::parse(input)) {
    check_round_trip(*url);
  }
  // Relative resolution against a hierarchical, an opaque-path and a file base.
  static const auto base = zk::url::parse("https://user:pw@dashboard.zelkora.com:8443/a/b?q#f");
  static const auto opaque_base = zk::url::parse("zelkora:open?x");
  static const auto file_base = zk::url::parse("file:///C:/dir/file");
  for (const auto* b : {&*base, &*opaque_base, &*file_base}) {
    if (const auto url = zk::url::parse(input, b)) {
      check_round_trip(*url);
    }
  }
  return 0;
}
