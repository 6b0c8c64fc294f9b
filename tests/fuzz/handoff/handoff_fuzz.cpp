// The bytes a later launch sends to the running instance: an 8-byte header (kind, length)
// and the record data. Any input: no crash, no sanitizer report; the header decodes to what
// encoding it gives back; the launch details hold only valid UTF-8 without "|" or NUL, and
// re-encoding them decodes to the same details.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "host/launch_handoff.hpp"
#include "require.hpp"

namespace {

using zk::fuzz::require;

namespace handoff = zk::host::handoff;

void check_piece(const std::string& piece) {
  require(zk::utf8::is_valid(piece));
  require(piece.find('|') == std::string::npos);
  require(piece.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < handoff::kHeaderBytes) {
    return 0;
  }
  const auto header = handoff::decode_header(std::span<const std::uint8_t, 8>(data, 8));
  const std::string_view rest(reinterpret_cast<const char*>(data) + handoff::kHeaderBytes,
                              size - handoff::kHeaderBytes);
  // The header the sender would have written for this data.
  const auto record = handoff::encode_record(header.kind, rest);
  require(record.size() == size);
  const auto again = handoff::decode_header(std::span<const std::uint8_t, 8>(record.data(), 8));
  require(again.kind == header.kind && again.length == rest.size());
  require(std::equal(rest.begin(), rest.end(), record.begin() + handoff::kHeaderBytes,
                     [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));

  // The running instance refuses longer records before reading them.
  if (header.length > handoff::kMaxDataBytes) {
    return 0;
  }
  const std::string_view body = rest.substr(0, header.length);
  const auto details = handoff::decode_launch_text(body);
  check_piece(details.cwd);
  for (const auto& arg : details.args) {
    check_piece(arg);
  }
  // What a launch with these details sends decodes to the same details.
  const std::string text = handoff::launch_text(details.cwd, details.args);
  const auto decoded = handoff::decode_launch_text(text);
  require(decoded.cwd == details.cwd && decoded.args == details.args);
  return 0;
}
