#pragma once
// The navigation guard: the web engine's page processes hold back every request of a
// top-level document until the window's navigation handler, in the application process, has
// decided it. This header is what both sides share: the set-up data, the messages of the
// private channel between them, and which requests count as top-level navigations.
//
// The channel is a Unix seqpacket socket in the abstract namespace, named and keyed with
// random text that the application hands to the page processes as set-up data. A page
// process first sends the key; the application drops a peer that sends anything else, or
// that runs as another user. Each query is "<page id>\n<url>"; the answer is one byte,
// '1' to let the request go, '0' to cancel it. A page process announces each page it holds,
// before the page loads anything, with "<page id>" alone (answered '1'): the application
// lets a page navigate only while a guard that announced it is connected.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zk::host::navigation_guard {

// File name of the page-process module, in its own folder beside the GUI module.
inline constexpr std::string_view kModuleFolder = "web-extensions";
inline constexpr std::string_view kModuleFile = "zelkora-merchant-navigation-guard.so";

// The longest message either side accepts; a longer URL is cancelled, never let through.
inline constexpr std::size_t kMaxMessage = 1 << 20;
// How long a page process waits for an answer before it cancels the request.
inline constexpr int kAnswerTimeoutMs = 15000;

// A cancelled request is sent here instead: the application answers every request of this
// scheme with an error, so the load fails without touching the network and the page stays.
// (Cancelling the engine's first request of a navigation outright makes it show an empty
// document instead of keeping the page.)
inline constexpr std::string_view kCancelScheme = "zk-navigation-cancelled";
inline constexpr std::string_view kCancelUri = "zk-navigation-cancelled:request";

// A script for the page's top-level document, sent by the application as an engine user
// message of this name whose parameter is the script's text (a string). The page process
// runs it in the document's own script world and keeps no result. Only the application
// process can send such a message: a page's scripts have no way to.
inline constexpr const char* kRunScriptMessage = "zk-run-script";

inline constexpr char kAllow = '1';
inline constexpr char kCancel = '0';

// What a page process knows about a request that it is about to send.
struct RequestFacts {
  std::string_view request_uri;
  // The page's current URI: for the top-level document, the URL of the load in progress.
  std::string_view page_uri;
  // The engine's Sec-Fetch-Dest header, when it set one (it does not for plain-http
  // targets that are not loopback addresses).
  std::optional<std::string_view> fetch_dest;
  // For a redirect hop, the URL that answered with the redirect.
  std::optional<std::string_view> redirected_from;
};

// True when the request loads the top-level document: the engine marks it as a document
// request; failing that (no mark), its URL is the URL of the page's load in progress, or it
// follows a redirect of that load. Frames and subresources are never held back.
bool is_top_level_document(const RequestFacts& facts);

// The URL to decide on: the page's URI when it names the same resource as the request (it
// still carries the fragment, which the request drops), else the request's.
std::string_view decision_url(const RequestFacts& facts);

// "<page id>\n<url>" and back.
std::string encode_query(std::uint64_t page_id, std::string_view url);
struct Query {
  std::uint64_t page_id = 0;
  std::string url;
};
std::optional<Query> decode_query(std::string_view message);

// "<page id>" and back.
std::string encode_announcement(std::uint64_t page_id);
std::optional<std::uint64_t> decode_announcement(std::string_view message);

// Compares two keys in time that does not depend on where they differ.
bool same_key(std::string_view a, std::string_view b);

}  // namespace zk::host::navigation_guard
