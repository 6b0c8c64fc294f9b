#pragma once
// The page command bridge's wire forms: reading a call from either transport, and writing
// the replies and the scripts that reach the page. Nothing here throws on outside input:
// every fault becomes a value, every text becomes JSON whatever its bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/backend.hpp"

namespace zk::host::bridge {

// Headers of the scheme transport (lower case, as requests carry them).
inline constexpr std::string_view kKeyHeader = "zk-invoke-key";
inline constexpr std::string_view kCallbackHeader = "zk-callback";
inline constexpr std::string_view kErrorHeader = "zk-error";
inline constexpr std::string_view kDocumentHeader = "zk-document";
inline constexpr std::string_view kReplyHeader = "Zk-Response";

// What a call's JSON may hold: its deepest nesting of arrays and objects, and its number of
// structural tokens ("[", "{", ",", ":"), which bounds the values parsing makes. No call
// needs more; with these, parsing never costs more than a small multiple of the call's size.
inline constexpr std::size_t kMaxJsonDepth = 128;
inline constexpr std::size_t kMaxJsonTokens = std::size_t{1} << 16;

// One call as read from a transport, before the intake checks.
struct IncomingCall {
  std::string command;  // valid UTF-8
  std::string invoke_key;
  std::string caller;    // scheme transport: the engine's Origin header; messages: empty
  std::string document;  // the document token the call carries; empty when none
  nlohmann::json args;   // null when the page sent raw bytes
  std::vector<std::uint8_t> raw;
  std::uint64_t callback = 0;  // message transport: the page functions for the reply
  std::uint64_t error = 0;
};

// A scheme request: the call, or the answer that ends the request here (OPTIONS, a method
// other than POST, a body over the size limit, a missing or malformed header, an unknown
// content type, a body or command that cannot be read).
std::variant<IncomingCall, BridgeResponse> read_scheme_request(BridgeRequest& request);

// A message's text: the call, or the fault that goes to the page's console.
struct MessageFault {
  std::string text;
};
std::variant<IncomingCall, MessageFault> read_message(const BridgeRequest& message);

// The fault text of a call over kMaxBridgeCallBytes.
std::string over_limit_text(std::string_view what);

// JSON text of any value. Strings that are not UTF-8 have their bad bytes replaced (U+FFFD);
// this never throws.
std::string json_text(const nlohmann::json& value);

// Whether `bytes` holds no arrays or objects nested deeper than `depth` and no more than
// `tokens` structural tokens (strings are skipped). Checked before parsing, so that no later
// step recurses without bound and parsing allocates in proportion to the size.
bool json_within(std::string_view bytes, std::size_t depth, std::size_t tokens);

// Scheme transport answers; every one lets the caller's origin read it.
BridgeResponse scheme_answer(const std::string& origin);
BridgeResponse scheme_reply(const std::string& origin, bool ok, const nlohmann::json& body);
BridgeResponse scheme_fault(const std::string& origin, std::string_view text);

// Scripts run in a window's top-level document.
// Calls the page function `id` of the document holding `document` with `value`; a document
// holding another token ignores it.
std::string page_callback_script(std::string_view document, std::uint64_t id,
                                 const nlohmann::json& value);
// Writes `text` to the page's console as an error.
std::string console_error_script(std::string_view text);
// Hands the document its token (kept for the bridge when it has not run yet).
std::string document_token_script(std::string_view token);

}  // namespace zk::host::bridge
