// zk-aclgen: resolves the services' permission manifests and the application's capabilities
// into the C++ source of zk::access::generated_access_data().
//
//   zk-aclgen --manifests <folder> --capabilities <folder> --output <file.cpp> [--stamp <file>]
//
// The output is replaced only when its content changes; the stamp is always touched.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "access/manifest_io.hpp"
#include "access/resolver.hpp"
#include "table_writer.hpp"

namespace {

namespace fs = std::filesystem;

// An unopenable file gives nullopt rather than an empty string, so write_if_changed sees a missing
// output as different from any content, even empty content, and creates it.
std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

zk::Result<void> write_if_changed(const fs::path& file, const std::string& content) {
  if (read_file(file) == content) return {};
  // The temporary lies beside the target, so the rename stays within one filesystem and swaps in a
  // finished file instead of exposing a half-written one.
  const fs::path temporary = fs::path(file) += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so the test below also catches errors that show up only then,
    // such as a full disk. It also releases the file before the rename.
    out.close();
    if (!out) return zk::fail("cannot write " + temporary.string());
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) return zk::fail("cannot replace " + file.string() + ": " + ec.message());
  return {};
}

// Rewriting the same short text gives the stamp a new modification time even when write_if_changed
// left the output and its time alone.
zk::Result<void> touch(const fs::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "resolved\n";
  out.close();
  if (!out) return zk::fail("cannot write " + file.string());
  return {};
}

zk::Result<void> run(const std::map<std::string, std::string>& options) {
  // Checking the required names first means the at() calls below cannot throw. Nothing is written
  // until both inputs have loaded and resolved.
  for (const char* required : {"--manifests", "--capabilities", "--output"}) {
    if (!options.contains(required)) return zk::fail(std::string("missing option ") + required);
  }
  auto manifests = zk::access::load_manifests(options.at("--manifests"));
  if (!manifests) return std::unexpected(manifests.error());
  auto capabilities = zk::access::load_capabilities(options.at("--capabilities"));
  if (!capabilities) return std::unexpected(capabilities.error());
  auto table = zk::access::resolve(std::move(*manifests), *capabilities);
  if (!table) return std::unexpected(table.error());

  if (auto ok = write_if_changed(options.at("--output"), zk::aclgen::write_table_source(*table));
      !ok) {
    return ok;
  }
  // The stamp comes last, so a run that failed earlier leaves it as it was.
  if (options.contains("--stamp")) return touch(options.at("--stamp"));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  // Arguments are read in pairs. With "--output" as the only argument, argc is 2 and i + 1 is 2,
  // so the missing value leads to the usage text.
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc || !name.starts_with("--")) {
      std::cerr << "zk-aclgen: usage: zk-aclgen --manifests <folder> --capabilities <folder> "
                   "--output <file> [--stamp <file>]\n";
      return 2;
    }
    options[std::string(name)] = argv[i + 1];
  }
  if (auto ok = run(options); !ok) {
    std::cerr << "zk-aclgen: " << ok.error().message << '\n';
    return 1;
  }
  return 0;
}
