#pragma once
// Shared state of the application object: one record per type, filled by services.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace zk::host {

class StateStore {
 public:
  // Stores the record; returns false (and keeps the old one) when a record of T exists.
  template <class T>
  bool put(T value) {
    std::lock_guard lock(mutex_);
    return records_.try_emplace(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)))
        .second;
  }
  // The record of type T, or nullptr. The record lives as long as the store.
  template <class T>
  T* get() const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(std::type_index(typeid(T)));
    return it == records_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> records_;
};

}  // namespace zk::host
