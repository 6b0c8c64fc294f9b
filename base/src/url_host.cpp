// Host parsing: https://url.spec.whatwg.org/#host-parsing
#include <array>
#include <cstdint>
#include <optional>

#include "base/idna.hpp"
#include "base/utf8.hpp"
#include "url_host.hpp"

namespace zk::url::detail {
namespace {

constexpr char kInvalidIpv4[] = "invalid IPv4 address";
constexpr char kInvalidIpv6[] = "invalid IPv6 address";

bool is_ascii_digit(char ch) { return ch >= '0' && ch <= '9'; }

char ascii_lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(char ch) {
  switch (ch) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(char ch) {
  const auto b = static_cast<unsigned char>(ch);
  return is_forbidden_host_code_point(ch) || b <= 0x1F || ch == '%' || b == 0x7F;
}

// https://url.spec.whatwg.org/#ipv4-number-parser
// Values above 2^32 saturate: every caller rejects them anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  // 1. If input is the empty string, then return failure.
  if (input.empty()) {
    return std::nullopt;
  }
  // 2. Let R be 10.
  std::uint64_t radix = 10;
  // 3. "0x"/"0X" prefix: hexadecimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // 4. A leading "0": octal.
    input.remove_prefix(1);
    radix = 8;
  }
  // 5. If input is the empty string, then return (0, true).
  if (input.empty()) {
    return 0;
  }
  // 6-7. Every code point must be a radix-R digit; parse using radix R.
  std::uint64_t value = 0;
  for (char ch : input) {
    const int digit = utf8::hex_digit_value(ch);
    if (digit < 0 || static_cast<std::uint64_t>(digit) >= radix) {
      return std::nullopt;
    }
    value = value * radix + static_cast<std::uint64_t>(digit);
    if (value > kSaturated) {
      value = kSaturated;
    }
  }
  return value;
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // 1-2. Split on "."; a single trailing empty part is allowed (validation error only).
  if (!input.empty() && input.back() == '.' && input.size() > 1) {
    input.remove_suffix(1);
  }
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // 3. If parts's size is greater than 4, return failure.
    if (count == 4) {
      return std::nullopt;
    }
    // 5.1-5.2. Parse each part as an IPv4 number; failure is fatal.
    const auto number = parse_ipv4_number(part);
    if (!number) {
      return std::nullopt;
    }
    numbers[count++] = *number;
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  // 7. If any item but the last is greater than 255, return failure.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  // 8. If the last item is greater than or equal to 256^(5 - numbers's size), return failure.
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) {
    return std::nullopt;
  }
  // 9-11. ipv4 = last + sum of n * 256^(3 - counter).
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    const unsigned octet = (address >> (8 * i)) & 0xFFu;
    if (octet >= 100) {
      out.push_back(static_cast<char>('0' + octet / 100));
    }
    if (octet >= 10) {
      out.push_back(static_cast<char>('0' + (octet / 10) % 10));
    }
    out.push_back(static_cast<char>('0' + octet % 10));
    if (i != 0) {
      out.push_back('.');
    }
  }
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  const std::size_t size = input.size();
  auto at = [&](std::size_t i) -> int {
    return i < size ? static_cast<unsigned char>(input[i]) : -1;
  };
  // 1-4. address = 0:0:0:0:0:0:0:0, pieceIndex = 0, compress = null, pointer = 0.
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  // 5. A leading ":" must be "::".
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') {
      return std::nullopt;
    }
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  // 6. While c is not the EOF code point:
  while (at(pointer) != -1) {
    // 6.1. If pieceIndex is 8, return failure.
    if (piece_index == 8) {
      return std::nullopt;
    }
    // 6.2. "::" (only once).
    if (at(pointer) == ':') {
      if (compress) {
        return std::nullopt;
      }
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // 6.3-6.4. Up to four hex digits.
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(pointer) != -1 && utf8::hex_digit_value(input[pointer]) >= 0) {
      value = value * 16 + static_cast<unsigned>(utf8::hex_digit_value(input[pointer]));
      ++pointer;
      ++length;
    }
    // 6.5. An embedded IPv4 address.
    if (at(pointer) == '.') {
      // 6.5.1-6.5.3.
      if (length == 0) {
        return std::nullopt;
      }
      pointer -= length;
      if (piece_index > 6) {
        return std::nullopt;
      }
      // 6.5.4-6.5.5.
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        // 6.5.5.1-6.5.5.2.
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        // 6.5.5.3. If c is not an ASCII digit, return failure.
        if (at(pointer) == -1 || !is_ascii_digit(input[pointer])) {
          return std::nullopt;
        }
        // 6.5.5.4. Digits, no leading zero, at most 255.
        while (at(pointer) != -1 && is_ascii_digit(input[pointer])) {
          const auto number = static_cast<unsigned>(input[pointer] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) {
            return std::nullopt;
          }
          ++pointer;
        }
        // 6.5.5.5-6.5.5.7.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece_index;
        }
      }
      // 6.5.6-6.5.7.
      if (numbers_seen != 4) {
        return std::nullopt;
      }
      break;
    }
    // 6.6. ":" must be followed by something.
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) {
        return std::nullopt;
      }
    } else if (at(pointer) != -1) {
      // 6.7. Any other code point is a failure.
      return std::nullopt;
    }
    // 6.8-6.9.
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // 7. Move the pieces after the compression to the end.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8. Without compression all eight pieces are needed.
    return std::nullopt;
  }
  return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer (with the brackets of the host
// serializer).
void serialize_ipv6(const Ipv6Address& address, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // 2. compress = the first longest run of at least two 0 pieces.
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) {
      ++end;
    }
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  out.push_back('[');
  // 3-4.
  bool ignore0 = false;
  for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
    if (ignore0 && address[piece_index] == 0) {
      continue;
    }
    ignore0 = false;
    if (compress == piece_index) {
      out.append(piece_index == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[piece_index];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xFu;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (piece_index != 7) {
      out.push_back(':');
    }
  }
  out.push_back(']');
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
const char* parse_opaque_host(std::string_view input, std::string& out) {
  // 1. Forbidden host code points fail.
  for (char ch : input) {
    if (is_forbidden_host_code_point(ch)) {
      return "forbidden host code point";
    }
  }
  // 2-3 are validation errors only. 4. UTF-8 percent-encode with the C0 control set.
  utf8::percent_encode_append(out, input, utf8::EncodeSet::kC0Control);
  return nullptr;
}

// The fast path of domain to ASCII. For ASCII-only input with beStrict false, UTS #46 (as
// revised for Unicode 16, which the conformance suite follows) only lower-cases: labels that
// start with "xn--" are kept without Punycode validation. ICU 72 predates that revision and
// would reject such labels, so ASCII input never reaches it.
bool is_ascii(std::string_view domain) {
  for (char ch : domain) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      return false;
    }
  }
  return true;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict = false; appends the
// result to `out`.
const char* domain_to_ascii(std::string_view domain, std::string& out) {
  const std::size_t out_start = out.size();
  // 1. ASCII fast path, otherwise UTS #46 ToASCII.
  if (is_ascii(domain)) {
    for (char ch : domain) {
      out.push_back(ascii_lower(ch));
    }
  } else {
    // 2. If result is a failure value, return failure.
    auto result = idna::domain_to_ascii(domain, /*be_strict=*/false);
    if (!result) {
      return "invalid domain";
    }
    out.append(*result);
  }
  const std::string_view result = std::string_view(out).substr(out_start);
  // 3. If result is the empty string, return failure.
  if (result.empty()) {
    return "invalid domain";
  }
  // 4. If result contains a forbidden domain code point, return failure.
  for (char ch : result) {
    if (is_forbidden_domain_code_point(ch)) {
      return "forbidden domain code point";
    }
  }
  return nullptr;
}

}  // namespace

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  // 1-2. Split on "."; drop one trailing empty part (unless it is the only part).
  if (!input.empty() && input.back() == '.') {
    if (input.size() == 1) {
      return false;
    }
    input.remove_suffix(1);
  }
  // 3. last = the last part.
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // 4. All ASCII digits.
  if (!last.empty()) {
    bool all_digits = true;
    for (char ch : last) {
      all_digits = all_digits && is_ascii_digit(ch);
    }
    if (all_digits) {
      return true;
    }
  }
  // 5. Parses as an IPv4 number (e.g. "0x", "0xff").
  return parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-host-parser
const char* parse_host(std::string_view input, bool is_opaque, std::string& out) {
  // 1. "[" ... "]" is an IPv6 address.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) {
      return kInvalidIpv6;
    }
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      return kInvalidIpv6;
    }
    serialize_ipv6(*address, out);
    return nullptr;
  }
  // 2. If isOpaque is true, then return the result of opaque-host parsing input.
  if (is_opaque) {
    return parse_opaque_host(input, out);
  }
  // 3. Assert: input is not the empty string.
  // 4. domain = UTF-8 decode without BOM of the percent-decoding of input. Input without "%"
  //    is already valid UTF-8 and needs neither step.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = utf8_decode_lossy(utf8::percent_decode(input));
    domain = decoded;
  }
  // 5-6. asciiDomain = domain to ASCII(domain, false); failure is fatal.
  const std::size_t out_start = out.size();
  if (const char* failure = domain_to_ascii(domain, out)) {
    return failure;
  }
  // 7. If asciiDomain ends in a number, return the result of IPv4 parsing asciiDomain.
  const std::string_view ascii_domain = std::string_view(out).substr(out_start);
  if (ends_in_a_number(ascii_domain)) {
    const auto ipv4 = parse_ipv4(ascii_domain);
    if (!ipv4) {
      return kInvalidIpv4;
    }
    out.resize(out_start);
    serialize_ipv4(*ipv4, out);
  }
  // 8. Return asciiDomain.
  return nullptr;
}

}  // namespace zk::url::detail
