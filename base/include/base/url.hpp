#pragma once
// WHATWG URL Standard (https://url.spec.whatwg.org/): the basic URL parser and the
// serializers of the URL record's components.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zk::url {

// A parsed URL. Immutable once parsed; accessors return the Standard's serializations.
class Url {
 public:
  // The URL serializer's output.
  const std::string& href() const { return href_; }
  // The scheme without ":" (always ASCII lower case), and the API's "protocol" (scheme + ":").
  std::string_view scheme() const;
  std::string protocol() const;
  std::string_view username() const;
  std::string_view password() const;
  // The host serializer's output (domain, dotted IPv4, bracketed IPv6, opaque host), or
  // nothing when the URL's host is null. An empty host is present and empty.
  std::optional<std::string_view> host() const;
  // API getters: "hostname" is the serialized host or ""; "host" adds ":" + port when a port is
  // set.
  std::string_view hostname() const;
  std::string host_and_port() const;
  // The port, or nothing when null (a scheme's default port is stored as null).
  std::optional<std::uint16_t> port() const;
  std::string port_text() const;  // "" when null
  // The URL path serializer's output ("pathname"); an opaque path is returned as is.
  std::string_view pathname() const;
  bool has_opaque_path() const { return opaque_path_; }
  // The query and fragment: nothing when null, otherwise the text after "?" / "#".
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  // API getters: "?" + query / "#" + fragment, or "" when null or empty.
  std::string_view search() const;
  std::string_view hash() const;
  // The ASCII serialization of the URL's origin ("null" for an opaque origin).
  std::string origin() const;
  bool is_special() const;

 private:
  friend class Parser;
  // The whole serialization and the offsets of its components, so accessors are views.
  std::string href_;
  std::uint32_t scheme_end_ = 0;      // index of ":" after the scheme
  std::uint32_t username_start_ = 0;  // after "//" (or scheme_end_ + 1 when no host)
  std::uint32_t username_end_ = 0;
  std::uint32_t password_end_ = 0;  // == username_end_ when no password
  std::uint32_t host_start_ = 0;    // start of the host text (after "@" if any)
  std::uint32_t host_end_ = 0;
  std::uint32_t pathname_start_ = 0;
  std::uint32_t search_start_ = 0;  // index of "?" or end of path
  std::uint32_t hash_start_ = 0;    // index of "#" or end of href
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

// The basic URL parser with no URL or state override. Failure carries a short reason
// (for example "invalid port" or "relative URL without a base").
Result<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace zk::url
