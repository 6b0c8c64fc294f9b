#pragma once
// Writes a resolved access table as C++ source defining zk::access::generated_access_data().

#include <string>
#include <string_view>

#include "access/access_table.hpp"

namespace zk::aclgen {

// A C++ string literal holding exactly `text` (any bytes).
std::string cpp_string_literal(std::string_view text);

std::string write_table_source(const access::TableData& table);

}  // namespace zk::aclgen
