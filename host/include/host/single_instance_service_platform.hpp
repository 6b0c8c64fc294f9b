#pragma once
// The platform side of the single-instance service: the per-user instance lock and the
// hand-off channel between a later launch and the running instance.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zk::host::single_instance {

struct Timing {
  // How long a later launch waits for the running instance's answer.
  std::chrono::milliseconds reply_wait{5000};
  // How long the running instance waits for a connected launch to send its whole record.
  std::chrono::milliseconds record_wait{2000};
};

// Called on the event loop's thread for each complete record; the answer is sent after it
// returns.
using RecordHandler = std::function<void(std::uint32_t kind, std::string_view data)>;

// What a first instance holds: the instance lock and the hand-off channel served on the
// event loop. Destroying it is the exit cleanup.
class Ownership {
 public:
  virtual ~Ownership() = default;
};

enum class Role {
  kFirst,      // this launch holds the lock and serves hand-offs
  kHandedOff,  // the running instance took this launch's record and answered
  kOrdinary,   // an instance holds the lock but has no channel: run on without either
};

struct Claim {
  Role role = Role::kFirst;
  std::unique_ptr<Ownership> ownership;  // kFirst only (may be empty when the lock failed)
};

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

// The calling process's working directory as text; empty when unreadable or not UTF-8.
std::string current_directory_text();

}  // namespace zk::host::single_instance
