#pragma once
// The platform side of the single-instance service: the per-user instance lock and the
// hand-off channel between a later launch and the running instance.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// Claims the current user's instance named after `identifier`, or, when another launch holds
// it, hands the record (`kind`, `data`) to that instance. A running instance that does not
// answer within the bound is an error.
Result<Claim> claim_instance(const std::string& identifier, std::uint32_t kind,
                             std::string_view data, RecordHandler on_record,
                             const Timing& timing = {});

// Development variants only: the file to which the running instance appends each decoded
// hand-off.
Result<std::string> hand_off_log_path(const std::string& identifier);

// The calling process's working directory as text; empty when unreadable or not UTF-8.
std::string current_directory_text();

}  // namespace zk::host::single_instance
