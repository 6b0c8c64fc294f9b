// zk-url-parse: parses URLs with the WHATWG URL parser and prints one JSON object per line.
//   zk-url-parse [--base URL] [URL...]   (without URL arguments, one URL per line on stdin)
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "base/utf8.hpp"

namespace {

nlohmann::json describe(std::string_view input, const zk::url::Url* base) {
  // JSON text must be UTF-8: the input is echoed with invalid bytes replaced.
  const auto url = zk::url::parse(input, base);
  if (!url) {
    return {{"input", zk::utf8_decode_lossy(input)}, {"failure", url.error().message}};
  }
  return {
      {"href", url->href()},         {"protocol", url->protocol()},  {"username", url->username()},
      {"password", url->password()}, {"host", url->host_and_port()}, {"hostname", url->hostname()},
      {"port", url->port_text()},    {"pathname", url->pathname()},  {"search", url->search()},
      {"hash", url->hash()},         {"origin", url->origin()}};
}

int usage() {
  std::cerr << "usage: zk-url-parse [--base URL] [URL...]\n"
               "Without URL arguments, reads one URL per line from standard input.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<zk::url::Url> base;
  std::vector<std::string_view> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--base") {
      if (i + 1 >= argc) {
        return usage();
      }
      auto parsed = zk::url::parse(argv[++i]);
      if (!parsed) {
        std::cerr << "zk-url-parse: invalid base URL: " << parsed.error().message << "\n";
        return 2;
      }
      base = std::move(*parsed);
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) {
        inputs.emplace_back(argv[i]);
      }
    } else {
      inputs.push_back(arg);
    }
  }
  const zk::url::Url* base_ptr = base ? &*base : nullptr;
  if (!inputs.empty()) {
    for (std::string_view input : inputs) {
      std::cout << describe(input, base_ptr).dump() << '\n';
    }
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();  // CRLF input
    }
    std::cout << describe(line, base_ptr).dump() << '\n';
  }
  return 0;
}
