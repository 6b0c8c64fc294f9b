// zk-configgen --config <file> --out <folder> [--depfile <file>] [--product-build]
// Writes config_generated.cpp, assets_generated.cpp and icon_generated.cpp into <folder>.

#include <cstdio>
#include <string>

#include "configgen.hpp"

namespace {

namespace fs = std::filesystem;
using zk::configgen::write_if_changed;

// Make's dependency syntax: spaces, "#" and "$" need escaping in paths.
std::string depfile_path(const fs::path& path) {
  std::string out;
  for (char c : path.generic_string()) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

zk::Result<void> run(const fs::path& config, const fs::path& out_dir, const fs::path& depfile,
                     const zk::configgen::Options& options) {
  // All three loaders run before anything is written, so bad input leaves earlier outputs
  // untouched. They also add to model->inputs, so the dependency list is complete only after the
  // last of them.
  auto model = zk::configgen::load_config(config, options);
  if (!model) return std::unexpected(model.error());
  auto assets = zk::configgen::collect_assets(*model);
  // load_config already puts the file's path in its errors; those of the two later loaders name
  // only the key, so the path is added here.
  if (!assets) return zk::fail(config.string() + ": " + assets.error().message);
  auto icon = zk::configgen::load_default_icon(*model);
  if (!icon) return zk::fail(config.string() + ": " + icon.error().message);

  std::error_code error;
  // A folder that already exists is not an error here.
  fs::create_directories(out_dir, error);
  if (error) return zk::fail("cannot create " + out_dir.string() + ": " + error.message());
  const fs::path first_output = out_dir / "config_generated.cpp";
  if (auto ok = write_if_changed(first_output, zk::configgen::config_source(*model)); !ok)
    return ok;
  if (auto ok =
          write_if_changed(out_dir / "assets_generated.cpp", zk::configgen::assets_source(*assets));
      !ok) {
    return ok;
  }
  if (auto ok = write_if_changed(out_dir / "icon_generated.cpp", zk::configgen::icon_source(*icon));
      !ok) {
    return ok;
  }
  if (!depfile.empty()) {
    // The rule names just the first output as its target, though the same run writes all three
    // sources.
    std::string deps = depfile_path(first_output) + ":";
    // A backslash before the line break continues the rule, so each input stands on its own line.
    for (const fs::path& input : model->inputs) deps += " \\\n  " + depfile_path(input);
    if (auto ok = write_if_changed(depfile, deps + "\n"); !ok) return ok;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  fs::path config;
  fs::path out_dir;
  fs::path depfile;
  zk::configgen::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    // An option given last without its value fails this test and ends in the "unexpected argument"
    // branch. Otherwise ++i consumes the value, even one that starts with "--".
    if (arg == "--config" && has_value) {
      config = argv[++i];
    } else if (arg == "--out" && has_value) {
      out_dir = argv[++i];
    } else if (arg == "--depfile" && has_value) {
      depfile = argv[++i];
    } else if (arg == "--product-build") {
      options.product_build = true;
    } else {
      std::fprintf(stderr, "zk-configgen: unexpected argument \"%s\"\n", arg.c_str());
      return 2;
    }
  }
  // Catches options that were left out as well as ones given an empty value.
  if (config.empty() || out_dir.empty()) {
    std::fprintf(stderr,
                 "usage: zk-configgen --config <file> --out <folder> [--depfile <file>] "
                 "[--product-build]\n");
    return 2;
  }
  // Exit code 1 means the work failed, while 2 above means the command line was wrong.
  if (auto ok = run(config, out_dir, depfile, options); !ok) {
    std::fprintf(stderr, "zk-configgen: error: %s\n", ok.error().message.c_str());
    return 1;
  }
  return 0;
}
