#include "access/access_table.hpp"

#include <utility>

namespace zk::access {
namespace {

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const auto& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

AccessTable::AccessTable(const AccessTable& other) {
  const auto guard = other.lock();
  data_ = other.data_;
}

AccessTable::AccessTable(AccessTable&& other) noexcept : data_(std::move(other.data_)) {}

AccessTable& AccessTable::operator=(const AccessTable& other) {
  if (this != &other) {
    TableData copy = AccessTable(other).data_;
    const auto guard = lock();
    data_ = std::move(copy);
  }
  return *this;
}

AccessTable& AccessTable::operator=(AccessTable&& other) noexcept {
  if (this != &other) {
    const auto guard = lock();
    data_ = std::move(other.data_);
  }
  return *this;
}

const std::vector<CommandGrant>* AccessTable::allowed_grants(std::string_view key) const {
  return find_in(data_.allowed, key);
}

const std::vector<CommandGrant>* AccessTable::denied_grants(std::string_view key) const {
  return find_in(data_.denied, key);
}

bool AccessTable::has_app_manifest() const {
  return data_.manifests.contains(kApplicationManifestKey);
}

const Scope* AccessTable::command_scope(std::uint64_t scope_id) const {
  return find_in(data_.command_scopes, scope_id);
}

const Scope* AccessTable::global_scope(std::string_view service) const {
  return find_in(data_.global_scopes, service);
}

}  // namespace zk::access
