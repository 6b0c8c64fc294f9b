#pragma once
// The origin of a web page's address, as the window's rules compare them.

#include <string>

namespace zk::host {

// "scheme://host:port" of an http or https URL (the port always given); empty for any other
// address.
std::string web_origin(const std::string& uri);

}  // namespace zk::host
