// Any input: no crash, no sanitizer report. Any input that parses: its href parses again to
// the same href (with and without a base), and the accessors stay inside the href.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.hpp"

namespace {

void check_round_trip(const zk::url::Url& url) {
  const auto again = zk::url::parse(url.href());
  if (!again || again->href() != url.href()) {
    std::abort();
  }
  // Touch every accessor (the sanitizers check their offsets).
  volatile std::size_t sink = url.scheme().size() + url.username().size() + url.password().size() +
                              url.hostname().size() + url.pathname().size() + url.search().size() +
                              url.hash().size() + url.origin().size() + url.host_and_port().size();
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto url = zk::url::parse(input)) {
    check_round_trip(*url);
  }
  // Relative resolution against a hierarchical and an opaque-path base.
  static const auto base = zk::url::parse("https://user:pw@dashboard.zelkora.com:8443/a/b?q#f");
  static const auto opaque_base = zk::url::parse("zelkora:open?x");
  if (const auto url = zk::url::parse(input, &*base)) {
    check_round_trip(*url);
  }
  if (const auto url = zk::url::parse(input, &*opaque_base)) {
    check_round_trip(*url);
  }
  return 0;
}
