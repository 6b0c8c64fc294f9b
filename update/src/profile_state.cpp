/*
 * Keeps the highest accepted version in a small JSON file and replaces it only with a higher one.
 * A missing or malformed file reads as no version, so the next raise writes it afresh.
 */
#include "update/profile_state.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

namespace zk::update {

namespace fs = std::filesystem;

std::optional<SemVer> read_highest_accepted(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  auto kept = doc.find("highestAccepted");
  if (kept == doc.end() || !kept->is_string()) return std::nullopt;
  auto version = SemVer::parse(kept->get<std::string>());
  if (!version) return std::nullopt;
  return *version;
}

Result<void> raise_highest_accepted(const fs::path& file, const SemVer& version) {
  if (auto kept = read_highest_accepted(file); kept && !(*kept < version)) return {};
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  // Written beside the target so the rename stays within one directory and readers never see a
  // half-written file.
  const fs::path temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << nlohmann::json{{"highestAccepted", version.to_string()}}.dump() << '\n';
    // Closing first flushes the buffer, so the test below also catches late write errors.
    out.close();
    if (!out) return fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, file, error);
  if (error) return fail("cannot replace " + file.string() + ": " + error.message());
  return {};
}

}  // namespace zk::update
