#include "base/utf8.hpp"

#include <array>
#include <cstdint>

namespace zk {
namespace utf8 {
namespace {

unsigned char byte_at(std::string_view bytes, std::size_t pos) {
  return static_cast<unsigned char>(bytes[pos]);
}

// 256-bit membership table, one bit per byte value.
struct ByteSet {
  std::array<std::uint64_t, 4> words{};
  constexpr void add(unsigned char b) { words[b >> 6] |= std::uint64_t{1} << (b & 63); }
  constexpr void add(std::string_view chars) {
    for (char ch : chars) {
      add(static_cast<unsigned char>(ch));
    }
  }
  constexpr bool has(unsigned char b) const { return (words[b >> 6] >> (b & 63)) & 1; }
};

// https://url.spec.whatwg.org/#percent-encoded-bytes
constexpr std::array<ByteSet, 7> make_encode_sets() {
  std::array<ByteSet, 7> sets{};
  ByteSet c0;  // C0 controls and every code point above U+007E.
  for (unsigned b = 0; b < 0x20; ++b) {
    c0.add(static_cast<unsigned char>(b));
  }
  for (unsigned b = 0x7F; b < 0x100; ++b) {
    c0.add(static_cast<unsigned char>(b));
  }
  ByteSet fragment = c0;
  fragment.add(" \"<>`");
  ByteSet query = c0;
  query.add(" \"#<>");
  ByteSet special_query = query;
  special_query.add("'");
  ByteSet path = query;
  path.add("?^`{}");
  ByteSet userinfo = path;
  userinfo.add("/:;=@[\\]|");
  ByteSet component = userinfo;
  component.add("$%&+,");
  sets[static_cast<std::size_t>(EncodeSet::kC0Control)] = c0;
  sets[static_cast<std::size_t>(EncodeSet::kFragment)] = fragment;
  sets[static_cast<std::size_t>(EncodeSet::kQuery)] = query;
  sets[static_cast<std::size_t>(EncodeSet::kSpecialQuery)] = special_query;
  sets[static_cast<std::size_t>(EncodeSet::kPath)] = path;
  sets[static_cast<std::size_t>(EncodeSet::kUserinfo)] = userinfo;
  sets[static_cast<std::size_t>(EncodeSet::kComponent)] = component;
  return sets;
}

constexpr std::array<ByteSet, 7> kEncodeSets = make_encode_sets();

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') {
    return ch - '0';
  }
  if (ch >= 'a' && ch <= 'f') {
    return ch - 'a' + 10;
  }
  if (ch >= 'A' && ch <= 'F') {
    return ch - 'A' + 10;
  }
  return -1;
}

}  // namespace

// https://encoding.spec.whatwg.org/#utf-8-decoder: the bounds of the second byte depend on
// the lead byte; a byte outside the expected range ends the (invalid) sequence before it.
CodePoint decode_at(std::string_view bytes, std::size_t pos) {
  const unsigned char lead = byte_at(bytes, pos);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0Fu;
    if (lead == 0xE0) {
      lower = 0xA0;
    } else if (lead == 0xED) {
      upper = 0x9F;  // U+D800..U+DFFF are not scalar values.
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07u;
    if (lead == 0xF0) {
      lower = 0x90;
    } else if (lead == 0xF4) {
      upper = 0x8F;
    }
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t length = 1;
  for (std::size_t i = 0; i < needed; ++i) {
    if (pos + length >= bytes.size()) {
      return {kReplacement, length, false};
    }
    const unsigned char next = byte_at(bytes, pos + length);
    if (next < lower || next > upper) {
      return {kReplacement, length, false};
    }
    lower = 0x80;
    upper = 0xBF;
    value = (value << 6) | (next & 0x3Fu);
    ++length;
  }
  return {value, length, true};
}

bool is_valid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (byte_at(bytes, pos) < 0x80) {
      ++pos;
      continue;
    }
    const CodePoint cp = decode_at(bytes, pos);
    if (!cp.valid) {
      return false;
    }
    pos += cp.length;
  }
  return true;
}

void append(std::string& out, char32_t code_point) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = kReplacement;
  }
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool in_encode_set(EncodeSet set, unsigned char byte) {
  return kEncodeSets[static_cast<std::size_t>(set)].has(byte);
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const ByteSet& table = kEncodeSets[static_cast<std::size_t>(set)];
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (table.has(b)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace utf8

std::string utf8_decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
      out.push_back(bytes[pos]);
      ++pos;
      continue;
    }
    const utf8::CodePoint cp = utf8::decode_at(bytes, pos);
    if (cp.valid) {
      out.append(bytes.substr(pos, cp.length));
    } else {
      utf8::append(out, utf8::kReplacement);
    }
    pos += cp.length;
  }
  return out;
}

}  // namespace zk
