/*
 * Reduces an address to scheme, host and port, so path, query and user name play no part in
 * comparisons.
 */
#include "page_origin.hpp"

#include "glib_owner.hpp"

namespace zk::host {

std::string web_origin(const std::string& uri) {
  const auto parsed = glib::Uri::adopt(g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return "";
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  const bool https = g_str_equal(scheme, "https");
  if (host && *host && (https || g_str_equal(scheme, "http"))) {
    const int port = g_uri_get_port(parsed.get());
    origin = std::string(scheme) + "://" + host + ":" +
             std::to_string(port > 0 ? port : (https ? 443 : 80));
  }
  return origin;
}

}  // namespace zk::host
