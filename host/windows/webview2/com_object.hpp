#pragma once
// Objects the window host hands to the web engine: completion and event handlers that call a
// function, the environment options and scheme registrations. Each object is counted (it is
// deleted when the last reference goes) and answers QueryInterface for IUnknown and the
// interfaces it implements.
//
// An interface of such an object is a `Face<I>`: the engine's pointer points at its first
// member, the interface struct holding the table pointer, and the table's functions find the
// object through the member after it.
#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "engine_abi.hpp"
#include "win32.hpp"

namespace zk::host::webview2 {

class ComBase {
 public:
  ComBase() = default;
  ComBase(const ComBase&) = delete;
  ComBase& operator=(const ComBase&) = delete;

  ULONG add_ref() { return ++refs_; }
  ULONG release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The interface pointer for `iid`, or null when the object does not implement it. IUnknown
  // must always give the same pointer (COM identity).
  virtual void* query(REFIID iid) = 0;

 protected:
  virtual ~ComBase() = default;

 private:
  // Objects are made with one reference, which their creator holds.
  std::atomic<ULONG> refs_{1};
};

// One interface of a host object, as the engine sees it.
template <class I>
struct Face {
  I iface;
  ComBase* owner;

  static ComBase* owner_of(I* self) {
    static_assert(std::is_standard_layout_v<Face> && offsetof(Face, iface) == 0);
    return reinterpret_cast<Face*>(self)->owner;
  }
  // IUnknown's slots, shared by every table.
  static HRESULT STDMETHODCALLTYPE query_interface(I* self, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    ComBase* owner = owner_of(self);
    *object = owner->query(iid);
    if (*object == nullptr) return E_NOINTERFACE;
    owner->add_ref();
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE add_ref(I* self) { return owner_of(self)->add_ref(); }
  static ULONG STDMETHODCALLTYPE release(I* self) { return owner_of(self)->release(); }
};

// The table type of an interface struct.
template <class I>
using TableOf = std::remove_cvref_t<decltype(*std::declval<I>().table)>;

template <class I, class Invoke>
class Handler;

// A handler (the tables whose only own slot is Invoke, slot 3) that calls `fn` with the
// engine's arguments and returns its result. Nothing thrown may reach the engine: an exception
// becomes E_FAIL.
template <class I, class... Args>
class Handler<I, HRESULT(STDMETHODCALLTYPE*)(I*, Args...)> final : public ComBase {
 public:
  using Function = std::function<HRESULT(Args...)>;
  explicit Handler(Function fn) : fn_(std::move(fn)) {
    face_.iface.table = &kTable;
    face_.owner = this;
  }
  I* get() { return &face_.iface; }
  void* query(REFIID iid) override {
    return IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, I::iid) ? &face_.iface : nullptr;
  }

 private:
  static HRESULT STDMETHODCALLTYPE invoke(I* self, Args... args) {
    auto* handler = static_cast<Handler*>(Face<I>::owner_of(self));
    try {
      return handler->fn_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }
  static constexpr TableOf<I> kTable{&Face<I>::query_interface, &Face<I>::add_ref,
                                     &Face<I>::release, &Handler::invoke};

  Face<I> face_{};
  Function fn_;
};

// A new handler of interface `I` around `fn`, held by the returned pointer; whoever it is
// handed to takes references of its own.
template <class I, class F>
win32::ComPtr<I> make_handler(F&& fn) {
  using H = Handler<I, decltype(TableOf<I>::Invoke)>;
  auto* handler = new H(typename H::Function(std::forward<F>(fn)));
  return win32::ComPtr<I>(handler->get());
}

// A text the engine takes over: a CoTaskMemAlloc'ed copy, or null when out of memory.
inline LPWSTR task_mem_copy(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

// A text the engine handed out, as UTF-8; frees it.
inline std::string take_text(LPWSTR text) {
  win32::UniqueTaskMemText owned(text);
  return text ? win32::to_utf8_lossy(text) : std::string();
}

}  // namespace zk::host::webview2
