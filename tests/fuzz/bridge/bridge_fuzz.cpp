// Any input, read as a scheme request (its fields cut from the input) and as a message: no
// crash, no exception; what is read is text, and every reply written from it is UTF-8 JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "base/utf8.hpp"
#include "host/bridge_wire.hpp"

namespace {

using zk::host::BridgeRequest;
using zk::host::BridgeResponse;
namespace bridge = zk::host::bridge;

// The next field of the input, up to a NUL byte.
std::string next_field(std::string_view& input) {
  const std::size_t end = input.find('\0');
  std::string field(input.substr(0, end));
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return field;
}

void require(bool condition) {
  if (!condition) std::abort();
}

void check_reply(const nlohmann::json& value) {
  const std::string text = bridge::json_text(value);
  require(zk::utf8::is_valid(text));
  require(!nlohmann::json::parse(text, nullptr, false).is_discarded());
  require(zk::utf8::is_valid(bridge::page_callback_script(text, 1, value)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  try {
    // As a scheme request: method, path, the five headers, then the body.
    std::string_view input = whole;
    BridgeRequest request;
    request.method = next_field(input);
    request.path = next_field(input);
    request.origin = next_field(input);
    request.headers["origin"] = request.origin;
    for (const char* name :
         {"zk-invoke-key", "zk-callback", "zk-error", "content-type", "zk-document"}) {
      std::string value = next_field(input);
      if (!value.empty()) request.headers[name] = value;
    }
    request.body.assign(input.begin(), input.end());
    auto read = bridge::read_scheme_request(request);
    if (auto* call = std::get_if<bridge::IncomingCall>(&read)) {
      require(zk::utf8::is_valid(call->command));
      check_reply(call->args);
      check_reply(call->command);
    } else {
      const BridgeResponse& answer = std::get<BridgeResponse>(read);
      require(zk::utf8::is_valid(
          std::string_view(reinterpret_cast<const char*>(answer.body.data()), answer.body.size())));
    }

    // As a message.
    BridgeRequest message_request;
    message_request.method = "MESSAGE";
    message_request.body.assign(whole.begin(), whole.end());
    auto message = bridge::read_message(message_request);
    if (auto* call = std::get_if<bridge::IncomingCall>(&message)) {
      require(zk::utf8::is_valid(call->command));
      check_reply(call->args);
    }
    // Raw input as reply text: never thrown on.
    check_reply(std::string(whole));
  } catch (...) {
    std::abort();  // nothing here may throw
  }
  return 0;
}
