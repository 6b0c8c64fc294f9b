#pragma once
// Placeholder of the access table; the access subsystem replaces it.
#include <map>
#include <string>
#include <vector>

namespace zk::access {
class AccessTable {};
// Defined by each variant's generated sources.
AccessTable generated_access_table();
}  // namespace zk::access
