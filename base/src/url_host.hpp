#pragma once
// The URL Standard's host parser and host serializer, used by the basic URL parser.

#include <string>
#include <string_view>

namespace zk::url::detail {

// https://url.spec.whatwg.org/#concept-host-parser
// Parses `input` (valid UTF-8, may be empty for non-special URLs) and appends the serialized
// host to `out`. Returns nullptr on success, otherwise a short failure reason.
const char* parse_host(std::string_view input, bool is_opaque, std::string& out);

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input);

}  // namespace zk::url::detail
