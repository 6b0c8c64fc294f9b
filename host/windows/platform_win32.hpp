#pragma once
// The Windows backend's single-instance parts of the platform record (native_platform in
// platform_win32.cpp); its other parts are declared in host/native_parts.hpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "host/native_parts.hpp"
#include "host/platform.hpp"

namespace zk::host {

namespace single_instance {
// The named mutex and the hand-off window (Platform has the contract).
Result<Claim> claim_instance(const std::string& identifier, std::uint32_t kind,
                             std::string_view data, RecordHandler on_record,
                             const Timing& timing = {});
Result<std::string> hand_off_log_path(const std::string& identifier);
std::string current_directory_text();
}  // namespace single_instance

}  // namespace zk::host
