#pragma once
// The engine double's plumbing: its call log, its own counted objects, counted holders of the
// host's objects, and the UI thread that every call must arrive on.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "webview2/engine_abi.hpp"

namespace zk::engine_double {

namespace abi = zk::host::webview2::abi;
using nlohmann::json;

std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);
// A copy the caller frees with CoTaskMemFree, as every string the engine hands out.
LPWSTR co_string(const std::string& text);

// One JSON line in the file named by ZK_ENGINE_LOG.
void log(json line);
// A fault of the caller (the host): logged as {"fault": what, ...}.
void fault(const std::string& what, json detail = json::object());

// The thread the environment was created on; every later call must come from it.
void set_ui_thread();
// Logs a fault when the current call (named `what`) is not on the UI thread.
void check_thread(const char* what);
// Runs `task` later on the UI thread, from its message queue, as the engine completes work.
void post(std::function<void()> task);
// Runs `tick` on the UI thread every few milliseconds (the test's commands are read there).
void set_ticker(std::function<void()> tick);

// An object of the double: counted, and listed while alive so that leaks show at exit.
class Object {
 public:
  explicit Object(const char* kind);
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  ULONG AddRef() { return ++refs_; }
  ULONG Release();
  // The interface pointer for `iid` (not yet counted), or nullptr.
  virtual void* find(REFIID iid) = 0;
  HRESULT query(REFIID iid, void** out);
  const char* kind() const { return kind_; }

 private:
  const char* kind_;
  std::atomic<ULONG> refs_{1};
};

// Writes the live objects (leaks) and unfinished deferrals; called once at process exit.
void report_at_exit();
// Deferrals handed out and not yet completed, counted for the exit report.
void deferral_opened();
void deferral_closed();

// What an interface pointer handed to the host points at: the table first, as the engine's
// objects have it, then the double's own object.
template <class Table>
struct Face {
  const Table* table;
  Object* owner;
};

template <class I>
Object* owner_of(I* self) {
  return reinterpret_cast<Face<void>*>(self)->owner;
}

template <class I>
HRESULT STDMETHODCALLTYPE query_interface(I* self, REFIID iid, void** out) {
  return owner_of(self)->query(iid, out);
}
template <class I>
ULONG STDMETHODCALLTYPE add_ref(I* self) {
  return owner_of(self)->AddRef();
}
template <class I>
ULONG STDMETHODCALLTYPE release(I* self) {
  return owner_of(self)->Release();
}

// A slot the host is not expected to call: a fault, answered with E_NOTIMPL.
template <int Slot>
HRESULT STDMETHODCALLTYPE reserved(void* self) {
  fault("a reserved slot was called", {{"object", owner_of(self)->kind()}, {"slot", Slot}});
  return E_NOTIMPL;
}
template <int First, std::size_t... I>
void fill_reserved(abi::Reserved* slots, std::index_sequence<I...>) {
  ((slots[I] = &reserved<First + static_cast<int>(I)>), ...);
}
// Fills `slots` (the table's Reserved array that starts at slot `First`).
template <int First, std::size_t N>
void fill_reserved(abi::Reserved (&slots)[N]) {
  fill_reserved<First>(slots, std::make_index_sequence<N>{});
}
template <int Slot>
void fill_reserved(abi::Reserved& slot) {
  slot = &reserved<Slot>;
}

// The three IUnknown slots of a table for the interface `I`.
template <class I, class Table>
void fill_unknown(Table& table) {
  table.QueryInterface = &query_interface<I>;
  table.AddRef = &add_ref<I>;
  table.Release = &release<I>;
}

// A counted reference to a host object (any interface struct with AddRef and Release) or to
// an object of the double.
template <class T>
class Held {
 public:
  Held() = default;
  // Takes a new reference.
  static Held ref(T* p) {
    if (p) p->AddRef();
    return Held(p);
  }
  // Takes over a reference the caller owns.
  static Held adopt(T* p) { return Held(p); }
  Held(const Held& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Held(Held&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Held& operator=(Held other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Held() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* detach() { return std::exchange(p_, nullptr); }

 private:
  explicit Held(T* p) : p_(p) {}
  T* p_ = nullptr;
};

}  // namespace zk::engine_double
