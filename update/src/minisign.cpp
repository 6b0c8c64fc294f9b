// minisign's formats, read here; every check of a signature is libsodium's.

#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>

namespace zk::update {
namespace {

// Public keys and signatures share one prefix, algorithm then key id, so the same offsets serve
// both: 2 + 8 + 32 = 42 bytes for a key, 2 + 8 + 64 = 74 for a signature.
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = kAlgorithmBytes + kKeyIdBytes + 32;
constexpr std::size_t kSignatureBytes = kAlgorithmBytes + kKeyIdBytes + 64;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // The static runs sodium_init() once, even with concurrent callers. It returns 1 when the
  // library was already initialised, hence >= 0 rather than == 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The whole text as standard base64 (with padding) of exactly `size` bytes.
Result<std::vector<std::uint8_t>> base64_exact(std::string_view text, std::size_t size) {
  std::vector<std::uint8_t> bytes(size + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given a non-null `end`, libsodium stops at the first character it can't decode and still
  // reports success, so comparing `end` with the end of the text is what rejects trailing junk.
  // The null ignore list means that spaces and newlines count as junk too.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != size) {
    // Worded as a fragment: callers put "a minisign public key is " or the like before it.
    return fail("not base64 of " + std::to_string(size) + " bytes");
  }
  bytes.resize(size);
  return bytes;
}

// The returned views point into `text`, which must outlive them. Blank lines at the end are
// dropped but inner ones stay: "a\r\n\nb\n\n" gives "a", "", "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view line) {
  if (!sodium_ready()) return fail("libsodium could not start");
  auto bytes = base64_exact(line, kPublicKeyBytes);
  if (!bytes) return fail("a minisign public key is " + bytes.error().message);
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("a minisign public key starts with the algorithm \"Ed\"");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + kAlgorithmBytes, kKeyIdBytes, key.key_id.begin());
  std::copy_n(bytes->begin() + kAlgorithmBytes + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

// All or nothing: one malformed line fails the whole list. No lines give an empty list, not an
// error.
Result<std::vector<PublicKey>> parse_public_keys(std::span<const std::string> lines) {
  std::vector<PublicKey> keys;
  for (const std::string& line : lines) {
    auto key = parse_public_key(line);
    if (!key) return std::unexpected(key.error());
    keys.push_back(*key);
  }
  return keys;
}

// Bytes 2F 01 followed by six zeros are read from the back as 000000000000012F and returned as
// "12F"; an id of all zeros gives "0".
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Stored little-endian; minisign prints the number, in hexadecimal without leading zeros.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 0xF];
  }
  const auto first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

// `signature_file` is the text itself, not a path. A Verified is returned only after both
// signatures pass: first the one over the message, then the one over the trusted comment.
Result<Verified> verify(std::span<const std::uint8_t> message, std::string_view signature_file,
                        std::span<const PublicKey> keys) {
  if (!sodium_ready()) return fail("libsodium could not start");
  const auto lines = lines_of(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("not a minisign signature file");
  }
  auto signature = base64_exact(lines[1], kSignatureBytes);
  if (!signature) return fail("the signature line is " + signature.error().message);
  auto global = base64_exact(lines[3], crypto_sign_BYTES);
  if (!global) return fail("the global signature line is " + global.error().message);

  const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
  const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  if (!legacy && !prehashed) return fail("the signature's algorithm is neither Ed nor ED");
  Verified verified;
  std::copy_n(signature->begin() + kAlgorithmBytes, kKeyIdBytes, verified.key_id.begin());
  // The id merely selects which key to try; the proof is the signature check below. If two keys
  // share an id, only the first is tried.
  const auto key = std::ranges::find(keys, verified.key_id, &PublicKey::key_id);
  if (key == keys.end()) {
    return fail("signed by an unknown key (" + key_id_text(verified.key_id) + ")");
  }
  const std::uint8_t* ed25519 = signature->data() + kAlgorithmBytes + kKeyIdBytes;

  // Declared outside the branch because `signed_bytes` may point into it until the check below.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> signed_bytes = message;
  // "Ed" signs the message itself; "ED" signs its unkeyed 64-byte BLAKE2b hash.
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(ed25519, signed_bytes.data(), signed_bytes.size(),
                                  key->key.data()) != 0) {
    return fail("the signature does not match the file");
  }
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which ties the comment to this very signature. A comment moved from another file's
  // signature therefore fails here.
  std::vector<std::uint8_t> global_message(ed25519, ed25519 + crypto_sign_BYTES);
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), global_message.data(), global_message.size(),
                                  key->key.data()) != 0) {
    return fail("the trusted comment's signature does not match");
  }
  verified.trusted_comment = std::string(comment);
  return verified;
}

}  // namespace zk::update
