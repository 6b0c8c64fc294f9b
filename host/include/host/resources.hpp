#pragma once
// Objects that pages hold by a numeric resource id (images made through the image service).

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace zk::host {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

class ResourceTable {
 public:
  std::uint32_t add(Image image) {
    std::lock_guard lock(mutex_);
    std::uint32_t rid = next_++;
    images_.emplace(rid, std::move(image));
    return rid;
  }
  const Image* image(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = images_.find(rid);
    return it == images_.end() ? nullptr : &it->second;
  }
  void close(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    images_.erase(rid);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Image> images_;
  std::uint32_t next_ = 1;
};

}  // namespace zk::host
