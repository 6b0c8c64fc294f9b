#pragma once
// The Linux single-instance mechanism in a given folder: the lock file and the hand-off socket
// live in the user's runtime folder, and a record on the socket carries a header (kind and
// byte length) before its data.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "host/native_parts.hpp"
#include "host/platform.hpp"

namespace zk::host::single_instance {

// The folder for the lock and the channel: the user's runtime folder, else a private
// per-user folder that is created and checked.
Result<std::string> runtime_dir();
// runtime_dir(), when the lock and the channel of `identifier` can be made there.
Result<std::string> usable_runtime_dir(const std::string& identifier);

// Creates `path` with mode 0700 when missing and checks that it is a directory (not a
// symbolic link) owned by the calling user and closed to everybody else.
Result<void> ensure_private_dir(const std::string& path);

// Claims the instance named `identifier` in `dir`, or hands `record` to the instance that
// holds it. A running instance that does not answer within the bound is an error.
Result<Claim> claim(const std::string& dir, const std::string& identifier,
                    std::span<const std::uint8_t> record, RecordHandler on_record,
                    const Timing& timing = {});

}  // namespace zk::host::single_instance
