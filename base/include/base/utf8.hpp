#pragma once
// UTF-8 decoding with replacement (the Encoding Standard's "UTF-8 decode without BOM"),
// code point iteration and the URL Standard's percent-encoding helpers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zk {

// Returns valid UTF-8: every maximal invalid subpart of `bytes` becomes one U+FFFD. A leading
// byte order mark is kept as U+FEFF (no BOM sniffing).
std::string utf8_decode_lossy(std::string_view bytes);

namespace utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded code point: `value` is U+FFFD and `valid` false for a maximal invalid subpart,
// whose bytes (`length`, at least 1) are consumed as a unit.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
  bool valid = false;
};

// Decodes the code point starting at `bytes[pos]` (pos < bytes.size()).
CodePoint decode_at(std::string_view bytes, std::size_t pos);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool is_valid(std::string_view bytes);

// Appends the UTF-8 encoding of a scalar value (surrogates become U+FFFD).
void append(std::string& out, char32_t code_point);

// Iterates the code points of a byte string, decoding invalid subparts as U+FFFD.
class CodePoints {
 public:
  class Iterator {
   public:
    Iterator(std::string_view bytes, std::size_t pos) : bytes_(bytes), pos_(pos) { load(); }
    const CodePoint& operator*() const { return current_; }
    std::size_t offset() const { return pos_; }
    Iterator& operator++() {
      pos_ += current_.length;
      load();
      return *this;
    }
    bool operator==(const Iterator& other) const { return pos_ == other.pos_; }

   private:
    void load() {
      if (pos_ < bytes_.size()) {
        current_ = decode_at(bytes_, pos_);
      }
    }
    std::string_view bytes_;
    std::size_t pos_;
    CodePoint current_;
  };

  explicit CodePoints(std::string_view bytes) : bytes_(bytes) {}
  Iterator begin() const { return {bytes_, 0}; }
  Iterator end() const { return {bytes_, bytes_.size()}; }

 private:
  std::string_view bytes_;
};

// The URL Standard's percent-encode sets, each a superset of the one before it (except the
// special-query set, which adds only U+0027 to the query set).
enum class EncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
};

namespace detail {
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

// https://url.spec.whatwg.org/#percent-encoded-bytes, indexed by EncodeSet.
constexpr std::array<ByteSet, 7> make_encode_sets() {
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
  return {c0, fragment, query, special_query, path, userinfo, component};
}

inline constexpr std::array<ByteSet, 7> kEncodeSets = make_encode_sets();
}  // namespace detail

// True when the byte must be percent-encoded in `set`. Bytes >= 0x80 (parts of non-ASCII
// code points) are always in the set, so byte-wise encoding of valid UTF-8 equals the
// Standard's "UTF-8 percent-encode" of each code point.
inline bool in_encode_set(EncodeSet set, unsigned char byte) {
  return detail::kEncodeSets[static_cast<std::size_t>(set)].has(byte);
}

// Appends one byte, as "%XX" when it is in `set`.
inline void percent_encode_append(std::string& out, char ch, EncodeSet set) {
  const auto b = static_cast<unsigned char>(ch);
  if (in_encode_set(set, b)) {
    constexpr char kHex[] = "0123456789ABCDEF";
    const char encoded[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
    out.append(encoded, 3);
  } else {
    out.push_back(ch);
  }
}

// Appends `bytes` (valid UTF-8) to `out`, percent-encoding the bytes in `set` as "%XX".
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);

// The value of an ASCII hex digit (either case), or -1 for any other character.
int hex_digit_value(char ch);

// The URL Standard's percent-decode: "%XX" with two hex digits becomes that byte; any other
// "%" stays as is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);
// The same for the escapes whose byte `decode` accepts; the others stay encoded.
std::string percent_decode_if(std::string_view input, bool (*decode)(char byte));

}  // namespace utf8
}  // namespace zk
