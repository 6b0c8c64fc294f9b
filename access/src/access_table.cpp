/*
 * Makes the table's content at most once and looks grants and scopes up in it. Each lookup goes
 * through content(), which runs the source on the first read and afterwards only checks a flag.
 * Making is guarded by making_, separate from the mutex that lock() hands out, so a caller already
 * holding lock() can still trigger the first read.
 */
#include "access/access_table.hpp"

#include <mutex>
#include <utility>

namespace zk::access {
namespace {

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const auto& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

AccessTable AccessTable::made_on_first_read(Source source) {
  AccessTable table;
  table.source_ = source;
  table.made_.store(source == nullptr, std::memory_order_relaxed);
  return table;
}

// The flag is tested again under making_ because another thread may have filled data_ during the
// wait. The release store pairs with the acquire load, so a reader that sees true also sees the
// finished data_. If the source throws, the flag stays false and the next read tries again.
const TableData& AccessTable::content() const {
  if (!made_.load(std::memory_order_acquire)) {
    const std::lock_guard guard(making_);
    if (!made_.load(std::memory_order_relaxed)) {
      data_ = source_();
      made_.store(true, std::memory_order_release);
    }
  }
  return data_;
}

void AccessTable::take(AccessTable& other) noexcept {
  source_ = other.source_;
  made_.store(other.made_.load(std::memory_order_acquire), std::memory_order_relaxed);
  data_ = std::move(other.data_);
}

// A copy forces the other table's content to be made, so it starts out made and without a source.
AccessTable::AccessTable(const AccessTable& other) {
  const TableData& content = other.content();
  const auto guard = other.lock();
  data_ = content;
}

AccessTable::AccessTable(AccessTable&& other) noexcept { take(other); }

AccessTable& AccessTable::operator=(const AccessTable& other) {
  if (this != &other) {
    // The copy is finished before this table's lock is taken, so the two tables' mutexes are never
    // held together.
    TableData copy = AccessTable(other).data_;
    const auto guard = lock();
    data_ = std::move(copy);
    source_ = nullptr;
    made_.store(true, std::memory_order_release);
  }
  return *this;
}

AccessTable& AccessTable::operator=(AccessTable&& other) noexcept {
  if (this != &other) {
    const auto guard = lock();
    take(other);
  }
  return *this;
}

const std::vector<CommandGrant>* AccessTable::allowed_grants(std::string_view key) const {
  return find_in(content().allowed, key);
}

const std::vector<CommandGrant>* AccessTable::denied_grants(std::string_view key) const {
  return find_in(content().denied, key);
}

bool AccessTable::has_app_manifest() const {
  return content().manifests.contains(kApplicationManifestKey);
}

const Scope* AccessTable::command_scope(std::uint64_t scope_id) const {
  return find_in(content().command_scopes, scope_id);
}

const Scope* AccessTable::global_scope(std::string_view service) const {
  return find_in(content().global_scopes, service);
}

}  // namespace zk::access
