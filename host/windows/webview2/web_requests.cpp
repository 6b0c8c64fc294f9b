#include "web_requests.hpp"

#include "base/url.hpp"
#include "win32.hpp"

namespace zk::host::webview2 {

std::vector<std::string> local_hosts(std::string_view bridge_scheme, std::string_view local_host) {
  return {std::string(local_host), std::string(bridge_scheme) + ".localhost"};
}

RequestTarget request_target(std::string_view uri, std::string_view bridge_scheme,
                             std::string_view local_host) {
  auto parsed = url::parse(uri);
  if (!parsed) return RequestTarget::kNone;
  const std::string_view scheme = parsed->scheme();
  if (scheme == bridge_scheme) return RequestTarget::kBridge;
  const auto host = parsed->host();
  if (!host) return RequestTarget::kNone;
  // The local pages are served at one origin per web scheme, on its default port.
  if ((scheme == "https" || scheme == "http") && *host == local_host && !parsed->port()) {
    return RequestTarget::kLocal;
  }
  for (const std::string& own : local_hosts(bridge_scheme, local_host)) {
    if (*host == own) return RequestTarget::kRefused;
  }
  return RequestTarget::kNone;
}

std::wstring response_header_lines(const std::string& content_type,
                                   const std::map<std::string, std::string>& headers) {
  auto one_line = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
  };
  std::string lines;
  auto add = [&](std::string_view name, std::string_view value) {
    if (name.empty() || !one_line(name) || !one_line(value)) return;
    if (!lines.empty()) lines += "\r\n";
    lines.append(name).append(": ").append(value);
  };
  if (!content_type.empty()) add("Content-Type", content_type);
  for (const auto& [name, value] : headers) {
    // The content type is given once, by its own field.
    if (!content_type.empty() && name.size() == 12) {
      std::string lower = name;
      for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower == "content-type") continue;
    }
    add(name, value);
  }
  auto wide = win32::to_wide(lines);
  return wide ? *wide : std::wstring();
}

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 204:
      return L"No Content";
    case 400:
      return L"Bad Request";
    case 403:
      return L"Forbidden";
    case 404:
      return L"Not Found";
    case 405:
      return L"Method Not Allowed";
    case 500:
      return L"Internal Server Error";
    default:
      return L"";
  }
}

std::string top_document_only(std::string_view script) {
  // A block keeps the script's `var` and function declarations global; the line break
  // before the closing brace ends a comment on the script's last line.
  std::string wrapped = "if (window.top === window) {\n";
  wrapped.append(script);
  wrapped += "\n}";
  return wrapped;
}

}  // namespace zk::host::webview2
