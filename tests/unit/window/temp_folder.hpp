#pragma once
// A fresh folder for one test, removed with everything in it afterwards: under /tmp (owner
// only, mkdtemp), or on Windows under the user's temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

namespace zk::host {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only if this call creates the folder.
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
      const auto folder = base / ("zk-window-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(folder, error)) root_ = folder.string();
    }
    ASSERT_FALSE(root_.empty()) << "no new folder in " << base;
#else
    char pattern[] = "/tmp/zk-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
#endif
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string root_;
};

}  // namespace zk::host
