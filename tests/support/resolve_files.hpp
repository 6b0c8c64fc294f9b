#pragma once
// The access table as the resolver derives it from manifest and capability files when the
// test runs (to compare with the table the build step generated from the same files).
#include <gtest/gtest.h>

#include <utility>

#include "access/access_table.hpp"
#include "access/manifest_io.hpp"
#include "access/resolver.hpp"

namespace zk::test {

// Each failure to read or resolve is a test failure with the reader's or resolver's message.
inline access::TableData resolve_files(const char* manifests_dir, const char* capabilities_dir) {
  auto manifests = access::load_manifests(manifests_dir);
  EXPECT_TRUE(manifests) << manifests.error().message;
  auto capabilities = access::load_capabilities(capabilities_dir);
  EXPECT_TRUE(capabilities) << capabilities.error().message;
  auto table = access::resolve(std::move(*manifests), *capabilities);
  EXPECT_TRUE(table) << table.error().message;
  return std::move(*table);
}

}  // namespace zk::test
