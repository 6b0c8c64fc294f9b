#pragma once
// Win32 helpers of the Windows backend: owners for handles, registry keys, windows, COM
// pointers and shell item lists, text conversion between UTF-8 and UTF-16, and error texts.
#include <windows.h>

#include <shlobj.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace zk::host::win32 {

// Owns one value of a Win32 resource type; `Traits` names the empty value and how to free.
template <class Traits>
class Owner {
 public:
  using Value = typename Traits::Value;
  Owner() = default;
  explicit Owner(Value value) : value_(value) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  Owner(Owner&& other) noexcept : value_(std::exchange(other.value_, Traits::empty())) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, Traits::empty()));
    return *this;
  }
  ~Owner() { reset(); }

  Value get() const { return value_; }
  explicit operator bool() const { return value_ != Traits::empty(); }
  // For functions that return the value through a pointer; frees the current one first.
  Value* out() {
    reset();
    return &value_;
  }
  Value release() { return std::exchange(value_, Traits::empty()); }
  void reset(Value value = Traits::empty()) {
    if (value_ != Traits::empty()) Traits::free(value_);
    value_ = value;
  }

 private:
  Value value_ = Traits::empty();
};

struct HandleTraits {
  using Value = HANDLE;
  // Kernel handles use both null and INVALID_HANDLE_VALUE as "none"; an owner keeps null.
  static Value empty() { return nullptr; }
  static void free(Value handle) { ::CloseHandle(handle); }
};
struct KeyTraits {
  using Value = HKEY;
  static Value empty() { return nullptr; }
  static void free(Value key) { ::RegCloseKey(key); }
};
struct WindowTraits {
  using Value = HWND;
  static Value empty() { return nullptr; }
  static void free(Value window) { ::DestroyWindow(window); }
};
struct ItemListTraits {
  using Value = PIDLIST_ABSOLUTE;
  static Value empty() { return nullptr; }
  static void free(Value list) { ::ILFree(list); }
};
struct TaskMemTraits {
  using Value = PWSTR;
  static Value empty() { return nullptr; }
  static void free(Value text) { ::CoTaskMemFree(text); }
};

using UniqueHandle = Owner<HandleTraits>;
using UniqueKey = Owner<KeyTraits>;
using UniqueWindow = Owner<WindowTraits>;
using UniqueItemList = Owner<ItemListTraits>;
using UniqueTaskMemText = Owner<TaskMemTraits>;

// A counted reference to a COM object: the constructor adopts the reference it is given,
// `ref` takes one of its own on a borrowed pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* adopted) : ptr_(adopted) {}
  static ComPtr ref(T* borrowed) {
    if (borrowed) borrowed->AddRef();
    return ComPtr(borrowed);
  }
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr& operator=(const ComPtr& other) {
    ComPtr copy(other);
    std::swap(ptr_, copy.ptr_);
    return *this;
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr moved(std::move(other));
    std::swap(ptr_, moved.ptr_);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  T** out() {
    reset();
    return &ptr_;
  }
  void reset() {
    if (ptr_) std::exchange(ptr_, nullptr)->Release();
  }

 private:
  T* ptr_ = nullptr;
};

// COM initialised on the calling thread for the owner's life (when the call succeeded).
class ComScope {
 public:
  ComScope() : result_(::CoInitialize(nullptr)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

// UTF-8 to UTF-16. Invalid UTF-8 becomes U+FFFD; a NUL inside the text is an error, since
// every consumer takes NUL-terminated strings and would silently see a shorter text.
Result<std::wstring> to_wide(std::string_view text);

// UTF-16 to UTF-8, each unpaired surrogate becoming U+FFFD.
std::string to_utf8_lossy(std::wstring_view text);
// UTF-16 to UTF-8, or nothing when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::wstring_view text);

// One command-line argument in the form that CommandLineToArgvW and the C runtime read back
// as exactly that argument (quoted, with quotes and the backslashes before them escaped).
std::wstring quote_argument(std::wstring_view argument);

// The system's text for an error code, then " (os error N)".
std::string error_text(DWORD code);
// The same for an HRESULT (a Win32 error wrapped in one is reported by its own code).
std::string hresult_text(HRESULT result);

// The full path of the running executable, without a "\\?\" prefix when the path is valid
// without one.
Result<std::wstring> executable_path();

// A Known Folder's path as UTF-8; `what` names the folder in the error.
Result<std::string> known_folder(REFKNOWNFOLDERID id, const char* what);

// True when the program runs under Wine (its ntdll exports wine_get_version).
bool running_under_wine();

}  // namespace zk::host::win32
