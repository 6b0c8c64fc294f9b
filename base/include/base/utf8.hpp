#pragma once
// UTF-8 decoding with replacement (the Encoding Standard's "UTF-8 decode without BOM"),
// code point iteration and the URL Standard's percent-encoding helpers.

#include <cstddef>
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

// True when the byte must be percent-encoded in `set`. Bytes >= 0x80 (parts of non-ASCII
// code points) are always in the set, so byte-wise encoding of valid UTF-8 equals the
// Standard's "UTF-8 percent-encode" of each code point.
bool in_encode_set(EncodeSet set, unsigned char byte);

// Appends `bytes` (valid UTF-8) to `out`, percent-encoding the bytes in `set` as "%XX".
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);

// The URL Standard's percent-decode: "%XX" with two hex digits becomes that byte; any other
// "%" stays as is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

}  // namespace utf8
}  // namespace zk
