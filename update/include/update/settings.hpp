#pragma once
// The update check's settings (update/README.md), as the configuration gave them to the
// shell. Absent from a shell whose configuration names no manifest.

#include <string>
#include <vector>

namespace zk::update {

struct Settings {
  std::string manifest_url;
  std::vector<std::string> public_keys;  // minisign public key lines
  std::string channel;
  int check_hours = 24;
  std::string product;                // the application identifier
  std::string version;                // the running version
  int development_check_seconds = 0;  // development variants: every check this often
};

}  // namespace zk::update
