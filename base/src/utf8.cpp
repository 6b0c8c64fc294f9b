/*
 * Decodes, checks and writes UTF-8 one code point at a time, and percent-encodes or decodes raw
 * bytes. The decoder decides where a bad sequence ends; the validity check and the lossy
 * conversion both rely on it for non-ASCII bytes, so they agree on what is malformed.
 * Percent-decoding works on bytes alone and does not check that its result is valid UTF-8.
 */
#include "base/utf8.hpp"

namespace zk {
namespace utf8 {
namespace {

// Without the cast a byte of 0x80 or more is negative where char is signed, and the range tests
// would fail. pos must be below the size.
unsigned char byte_at(std::string_view bytes, std::size_t pos) {
  return static_cast<unsigned char>(bytes[pos]);
}

}  // namespace

int hex_digit_value(char ch) {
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

// https://encoding.spec.whatwg.org/#utf-8-decoder: the bounds of the second byte depend on
// the lead byte; a byte outside the expected range ends the (invalid) sequence before it.
CodePoint decode_at(std::string_view bytes, std::size_t pos) {
  const unsigned char lead = byte_at(bytes, pos);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t needed = 0;
  // Bounds for the second byte only: narrowed after E0 and F0 to refuse overlong forms, and after
  // F4 to stop at U+10FFFF.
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
      // The offending byte is not counted: F0 9F 41 gives length 2, and 41 is then decoded as its
      // own character.
      return {kReplacement, length, false};
    }
    lower = 0x80;
    upper = 0xBF;
    // Each byte adds six bits: E2 82 AC goes 2, 0x82, 0x20AC.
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
  // Surrogates and values past U+10FFFF have no UTF-8 form, so the replacement is written and the
  // output stays valid.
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

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char ch : bytes) {
    percent_encode_append(out, ch, set);
  }
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input) {
  return percent_decode_if(input, [](char) { return true; });
}

std::string percent_decode_if(std::string_view input, bool (*decode)(char byte)) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Two hex digits must follow; a cut-off or malformed escape, such as "%4" at the end or "%zz",
    // is copied as it stands.
    if (input[i] == '%' && i + 2 < input.size() && hex_digit_value(input[i + 1]) >= 0 &&
        hex_digit_value(input[i + 2]) >= 0) {
      const auto byte =
          static_cast<char>(hex_digit_value(input[i + 1]) * 16 + hex_digit_value(input[i + 2]));
      if (decode(byte)) {
        out.push_back(byte);
        // Skipping the digits means decoded text is not scanned again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    // When decode refuses a byte, just the '%' is copied here and its digits follow as ordinary
    // input, keeping their case.
    out.push_back(input[i]);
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
