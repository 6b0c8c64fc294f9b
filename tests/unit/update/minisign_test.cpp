// The verifier against signatures that Debian's minisign made with keys it made, on the build
// machine when the tests were built (MakeSignatures.cmake).

#include <gtest/gtest.h>

#include <sodium.h>

#include "files.hpp"
#include "update/minisign.hpp"

namespace zk::update {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::read_file;

// The build passes this path in as a macro.
const fs::path kSignatures = ZK_SIGNATURES_DIR;
// What MakeSignatures.cmake signed.
constexpr std::string_view kMessage = "{\"product\":\"com.zelkora.merchant\"}\n";

struct KeyPair {
  std::string name;         // its files' names in kSignatures
  std::string public_line;  // the .pub file's second line
  std::string id;           // the key id minisign prints in the .pub file's comment
};

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test's body. If the signed message were not kMessage, the
    // signature checks would fail without showing why.
    ASSERT_EQ(read_file(kSignatures / "message"), kMessage) << "in " << kSignatures;
    first_ = read_key("first");
    second_ = read_key("second");
  }

  // Takes the key and its id from the .pub file's two lines. Empty text gives empty fields instead
  // of an exception, because npos + 1 wraps round to 0.
  static KeyPair read_key(const std::string& name) {
    const std::string text = read_file(kSignatures / (name + ".pub"));
    EXPECT_FALSE(text.empty()) << "no public key " << name << " in " << kSignatures;
    KeyPair key;
    key.name = name;
    const auto newline = text.find('\n');
    // From after the first newline up to the second: in "abc\nKEY\n" they are at 3 and 7, so this
    // takes 7 - 3 - 1 = 3 characters from position 4.
    key.public_line = text.substr(newline + 1, text.find('\n', newline + 1) - newline - 1);
    const std::string_view comment = std::string_view(text).substr(0, newline);
    // The id is the comment's last word, after its last space.
    key.id = std::string(comment.substr(comment.rfind(' ') + 1));
    return key;
  }

  // The signature file of kMessage by `key`: minisign's default form, or its legacy one
  // (minisign -l).
  static std::string signature(const KeyPair& key, bool legacy = false) {
    const fs::path file = kSignatures / (key.name + (legacy ? "-legacy" : "") + ".minisig");
    std::string text = read_file(file);
    EXPECT_FALSE(text.empty()) << "no signature " << file;
    return text;
  }

  // A key that does not parse fails the test but is left out, so the remaining ones are still
  // returned.
  std::vector<PublicKey> keys(std::initializer_list<const KeyPair*> pairs) {
    std::vector<PublicKey> parsed;
    for (const KeyPair* pair : pairs) {
      auto key = parse_public_key(pair->public_line);
      EXPECT_TRUE(key) << pair->public_line;
      if (key) parsed.push_back(*key);
    }
    return parsed;
  }

  KeyPair first_;
  KeyPair second_;
};

// Base64 turns four characters into at most three bytes, so a buffer as long as the text is
// enough; it is then cut to the real length. No characters are ignored, so the line must come
// without its newline.
std::vector<std::uint8_t> decode(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.size());
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr,
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(length);
  return bytes;
}

std::string encode(const std::vector<std::uint8_t>& bytes) {
  // This length includes the terminating NUL: 74 bytes need 25 groups of four, so 101 with it, and
  // 100 characters remain at the end.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

TEST_F(MinisignTest, KeyIdIsTheOneMinisignPrints) {
  auto key = parse_public_key(first_.public_line);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(key_id_text(key->key_id), first_.id);
  // One key in sixteen has a leading zero digit, which minisign does not print.
  EXPECT_EQ(key_id_text({0x47, 0xB4, 0x6B, 0x04, 0x71, 0x0B, 0x8D, 0x02}), "28D0B71046BB447");
  // The id's bytes are read with the lowest first: 00 01 is 0x0100, printed without leading zeros
  // as 100. An id of zero still prints one digit.
  EXPECT_EQ(key_id_text({0x00, 0x01, 0, 0, 0, 0, 0, 0}), "100");
  EXPECT_EQ(key_id_text({}), "0");
}

TEST_F(MinisignTest, AcceptsBothSignatureFormsByAConfiguredKey) {
  for (const bool legacy : {false, true}) {
    // The signer is second in the list, so the key has to be found by its id, not by its place.
    auto verified =
        verify(bytes_of(kMessage), signature(second_, legacy), keys({&first_, &second_}));
    ASSERT_TRUE(verified) << "legacy: " << legacy << ": " << verified.error().message;
    EXPECT_EQ(key_id_text(verified->key_id), second_.id);
    EXPECT_EQ(verified->trusted_comment, "release 1.0.3");
  }
  // minisign's default is the prehashed form, "-l" the legacy one.
  EXPECT_NE(signature(first_).find("\nRU"), std::string::npos);
  // The newline in the search text ties the match to the start of a line.
  EXPECT_NE(signature(first_, /*legacy=*/true).find("\nRW"), std::string::npos);
}

TEST_F(MinisignTest, RefusesWhatIsNotAValidSignatureOfTheMessage) {
  const std::string good = signature(first_);
  const std::string legacy = signature(first_, /*legacy=*/true);
  const std::string by_second = signature(second_);
  // Lines count from 0 and come without their newline: 1 is the signature, 2 the trusted comment,
  // 3 the global signature.
  const auto line = [](const std::string& text, int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
  };
  // The second key's signature, claiming the first key's id.
  std::string claimed = by_second;
  {
    const std::string sig = line(by_second, 1);
    auto bytes = decode(sig);
    const auto own = decode(line(good, 1));
    // Bytes 0 and 1 are the algorithm, 2 to 9 the key id, and the other 64 the signature. With the
    // id replaced the first key is found, but the signature was not made with it.
    std::copy_n(own.begin() + 2, 8, bytes.begin() + 2);  // after the algorithm, the key id
    claimed.replace(claimed.find(sig), sig.size(), encode(bytes));
  }
  struct Case {
    const char* name;
    std::string message;
    std::string signature;
    std::string error;
  };
  std::string changed_comment = good;
  // 13 is the length of "release 1.0.3". The file's own signature still matches; the one that
  // covers the trusted comment does not.
  changed_comment.replace(changed_comment.find("release 1.0.3"), 13, "release 9.9.9");
  const std::string message(kMessage);
  // "three lines" searches backwards from before the final newline, so the cut removes the last
  // line whole. In "signature line damaged", substr(1) drops one base64 character, and substr(17)
  // skips "trusted comment: " so that the prefix is not written twice.
  const Case cases[] = {
      {"one byte changed", message.substr(0, message.size() - 1) + " ", good,
       "does not match the file"},
      {"legacy, one byte changed", "x" + message.substr(1), legacy, "does not match the file"},
      {"trusted comment changed", message, changed_comment, "trusted comment's signature"},
      {"unknown key", message, by_second, "unknown key (" + second_.id + ")"},
      {"another key's id claimed", message, claimed, "does not match the file"},
      {"empty", message, "", "not a minisign signature file"},
      {"three lines", message, good.substr(0, good.rfind('\n', good.size() - 2)),
       "not a minisign signature file"},
      {"no untrusted comment", message, good.substr(good.find('\n') + 1),
       "not a minisign signature file"},
      {"signature line damaged", message,
       "untrusted comment: x\n" + line(good, 1).substr(1) +
           "\ntrusted comment: " + line(good, 2).substr(17) + "\n" + line(good, 3) + "\n",
       "the signature line is not base64 of 74 bytes"},
      {"global signature missing", message,
       "untrusted comment: x\n" + line(good, 1) + "\ntrusted comment: release 1.0.3\n\n",
       "not a minisign signature file"},
  };
  for (const Case& c : cases) {
    // The first key alone is configured, which is what makes the second key unknown here.
    auto verified = verify(bytes_of(c.message), c.signature, keys({&first_}));
    ASSERT_FALSE(verified) << c.name;
    EXPECT_NE(verified.error().message.find(c.error), std::string::npos)
        << c.name << ": " << verified.error().message;
  }
  // With no keys configured nothing is valid.
  EXPECT_FALSE(verify(bytes_of(kMessage), good, {}));
}

TEST(PublicKeyTest, RefusesWhatIsNotAMinisignPublicKey) {
  const char* const cases[] = {
      "",
      "RWQ",
      "untrusted comment: minisign public key 0123456789ABCDEF",
      // A secret key's line is longer; a key of another algorithm starts with other letters.
      "RWUREPLACExTHISxPLACEHOLDERxWITHxTHExRELEASExPUBLICxKEYx",
      "RWQREPLACExTHISxPLACEHOLDERxWITHxTHExRELEASExPUBLICxKEYxAAAA",
      " RWQREPLACExTHISxPLACEHOLDERxWITHxTHExRELEASExPUBLICxKEYx",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_public_key(text)) << text;
  // The last two refused rows are this line with four letters added and with a space in front, so
  // the length must be exact and spaces are not trimmed.
  EXPECT_TRUE(parse_public_key("RWQREPLACExTHISxPLACEHOLDERxWITHxTHExRELEASExPUBLICxKEYx"));
}

}  // namespace
}  // namespace zk::update
