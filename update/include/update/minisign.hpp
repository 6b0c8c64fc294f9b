#pragma once
// minisign signatures (Ed25519, through libsodium): the public keys the configuration holds
// and the detached signature files the release tool writes.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zk::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The base64 line of a minisign `.pub` file (the line after its untrusted comment).
Result<PublicKey> parse_public_key(std::string_view line);
Result<std::vector<PublicKey>> parse_public_keys(std::span<const std::string> lines);

// The key id as minisign prints it: 16 upper-case hexadecimal digits, most significant first.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// What a valid signature says besides "valid": the key that made it and its trusted comment.
struct Verified {
  std::array<std::uint8_t, 8> key_id{};
  std::string trusted_comment;
};

// Checks `signature_file`, the text of a `.minisig` file, over `message`, the exact bytes
// signed, against `keys`: the signature's key id must name one of them, its signature must
// hold over the message (legacy "Ed": the message; "ED": its BLAKE2b-512), and its global
// signature over the signature and the trusted comment.
Result<Verified> verify(std::span<const std::uint8_t> message, std::string_view signature_file,
                        std::span<const PublicKey> keys);

}  // namespace zk::update
