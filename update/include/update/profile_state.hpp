#pragma once
// The rollback guard: the highest version this profile has ever accepted, kept in the
// profile (`<data>/updates.json`, {"highestAccepted": "1.0.3"}). A manifest below it is
// refused even when it is above the running version.

#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "base/semver.hpp"

namespace zk::update {

// Nothing when the file is missing or unreadable (the running version still bounds it).
std::optional<SemVer> read_highest_accepted(const std::filesystem::path& file);
// Raises the kept version to `version` (never lowers it); written through a temporary file.
Result<void> raise_highest_accepted(const std::filesystem::path& file, const SemVer& version);

}  // namespace zk::update
