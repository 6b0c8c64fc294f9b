#pragma once
// What the settings reader and its rules share: JSON kinds, faults that name their key, and
// the members of an object.

#include <string>
#include <string_view>
#include <vector>

#include "configgen.hpp"

namespace zk::configgen::detail {

using nlohmann::json;

enum class Kind { kString, kObject, kArray, kNumber, kBoolean, kStringOrObject };
enum class Need { kRequired, kOptional };

// "path.key", or "key" at the top.
std::string join(std::string_view path, std::string_view key);
// `text` as a JSON string, quotes included, for messages.
std::string json_quoted(std::string_view text);
// The error "<key>: <message>".
std::unexpected<Error> fault(std::string_view key, std::string_view message);

// Fails on the first key of `object` that is not in `allowed`.
Result<void> only_keys(const json& object, std::string_view path,
                       const std::vector<std::string_view>& allowed);
Result<void> expect(const json& value, std::string_view key, Kind kind);

// A member of `object`: nullptr when an optional one is absent or null; a required one must
// be there, null included, and of its kind.
Result<const json*> member(const json& object, std::string_view path, std::string_view key,
                           Need need, Kind kind);
// A required string, which must not be empty.
Result<std::string> required_string(const json& object, std::string_view path,
                                    std::string_view key);
Result<std::optional<std::string>> optional_string(const json& object, std::string_view path,
                                                   std::string_view key);

// What a rule is given besides its value: the build's options and the reading so far (the
// settings of the rows above, the configuration's folder, the inputs read).
struct Reading {
  const Options& options;
  ConfigModel& model;
};

}  // namespace zk::configgen::detail

// The rules of config/settings.def. Each takes a value that is present, not null and of the
// row's kind, and `key`, the row's key, which its faults name.
namespace zk::configgen::rules {

using detail::json;
using detail::Reading;

Result<std::string> text(const json& value, const std::string& key, Reading& reading);
Result<std::string> semantic_version(const json& value, const std::string& key, Reading& reading);
Result<std::string> identifier(const json& value, const std::string& key, Reading& reading);
Result<std::string> web_url(const json& value, const std::string& key, Reading& reading);
Result<std::vector<config::WindowDescription>> window_list(const json& value,
                                                           const std::string& key,
                                                           Reading& reading);
Result<std::string> policy(const json& value, const std::string& key, Reading& reading);
Result<std::string> relative_folder(const json& value, const std::string& key, Reading& reading);
Result<std::vector<std::filesystem::path>> existing_files(const json& value, const std::string& key,
                                                          Reading& reading);
Result<config::ServiceSections> service_sections(const json& value, const std::string& key,
                                                 Reading& reading);
Result<std::string> domain(const json& value, const std::string& key, Reading& reading);
Result<std::string> dashboard_origin(const json& value, const std::string& key, Reading& reading);
Result<config::TrustedCertificate> trusted_certificate(const json& value, const std::string& key,
                                                       Reading& reading);
Result<bool> flag(const json& value, const std::string& key, Reading& reading);
Result<std::vector<std::string>> update_public_keys(const json& value, const std::string& key,
                                                    Reading& reading);
Result<std::string> update_manifest_url(const json& value, const std::string& key,
                                        Reading& reading);
Result<std::filesystem::path> apt_key_file(const json& value, const std::string& key,
                                           Reading& reading);
Result<std::string> apt_repository(const json& value, const std::string& key, Reading& reading);
Result<std::string> update_channel(const json& value, const std::string& key, Reading& reading);
Result<int> update_check_hours(const json& value, const std::string& key, Reading& reading);
Result<int> update_check_seconds(const json& value, const std::string& key, Reading& reading);
Result<double> load_limit_seconds(const json& value, const std::string& key, Reading& reading);

}  // namespace zk::configgen::rules
