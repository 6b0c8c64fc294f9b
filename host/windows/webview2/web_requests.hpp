#pragma once
// The window host's decisions about what the web engine hands it, kept apart from the engine
// so that each can be tested on its own: which requests the host answers, the form of its
// answers, and how page-start scripts are kept out of frames.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zk::host::webview2 {

enum class RequestTarget { kNone, kBridge, kLocal, kRefused };

// The hosts that are the application's own on every scheme and port: the local origin's host
// and the bridge scheme's "<scheme>.localhost".
std::vector<std::string> local_hosts(std::string_view bridge_scheme, std::string_view local_host);

// Who answers a request for `uri`: the command bridge (its scheme), the application's own
// local origin (http or https on the local host, default port), the host with a refusal (any
// other request to one of the local hosts: nothing for them goes to the network), or the
// engine itself.
RequestTarget request_target(std::string_view uri, std::string_view bridge_scheme,
                             std::string_view local_host);

// The response headers as the engine takes them: "Name: value" lines joined by CRLF, the
// content type first when there is one. A header whose name or value holds CR, LF or NUL is
// left out: it could not be one header line.
std::wstring response_header_lines(const std::string& content_type,
                                   const std::map<std::string, std::string>& headers);

// The reason phrase of a status code ("" for one the host never sends).
const wchar_t* reason_phrase(int status);

// A page-start script that runs only in the window's top-level document. The engine runs
// page-start scripts in every frame; `window` and `window.top` cannot be redefined by a
// page, and none of its scripts has run when these do.
std::string top_document_only(std::string_view script);

}  // namespace zk::host::webview2
