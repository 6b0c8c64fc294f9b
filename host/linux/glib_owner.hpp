#pragma once
// Owners for GLib objects and allocations. A pointer enters an owner in one of two ways,
// always spelled out at the call:
//   adopt(p) — p comes with a reference or allocation the caller owns (a *_new function, a
//              "transfer full" return); the owner takes it over.
//   ref(p)   — p is borrowed ("transfer none"); the owner takes a reference of its own.
// Copying an owner of a reference-counted type takes another reference, so an owner may be
// captured in a std::function; dropping it releases exactly what it holds.

#include <glib-object.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace zk::host::glib {

template <class T, auto Release, auto AddRef = nullptr>
class Owner {
 public:
  // Decided by the argument's type: comparing a function's address with null is not a constant
  // expression for GCC once -fsanitize=undefined instruments it.
  static constexpr bool kCounted = !std::is_null_pointer_v<decltype(AddRef)>;

  Owner() = default;
  static Owner adopt(T* p) noexcept {
    Owner o;
    o.p_ = p;
    return o;
  }
  static Owner ref(T* p) noexcept requires kCounted {
    return adopt(p ? static_cast<T*>(AddRef(p)) : nullptr);
  }

  Owner(Owner&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Owner& operator=(Owner&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Owner(const Owner& o) requires kCounted : p_(o.p_ ? static_cast<T*>(AddRef(o.p_)) : nullptr) {}
  Owner& operator=(const Owner& o) requires kCounted {
    if (this != &o) *this = ref(o.p_);
    return *this;
  }
  ~Owner() { reset(); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives the held reference or allocation to the caller.
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) Release(p);
  }
  // For a function that returns a new reference or allocation through a T** argument.
  T** out() noexcept {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

inline void object_unref(gpointer p) { g_object_unref(p); }
inline gpointer object_ref(gpointer p) { return g_object_ref(p); }

// A GObject-derived instance (GtkWidget floating references are not for this owner).
template <class T>
using Object = Owner<T, object_unref, object_ref>;
using Error = Owner<GError, g_error_free>;
using Chars = Owner<gchar, g_free>;
using Strv = Owner<gchar*, g_strfreev>;
using KeyFile = Owner<GKeyFile, g_key_file_free, g_key_file_ref>;
using Variant = Owner<GVariant, g_variant_unref, g_variant_ref>;
using Bytes = Owner<GBytes, g_bytes_unref, g_bytes_ref>;
using PtrArray = Owner<GPtrArray, g_ptr_array_unref, g_ptr_array_ref>;
using MainLoop = Owner<GMainLoop, g_main_loop_unref, g_main_loop_ref>;
using Uri = Owner<GUri, g_uri_unref, g_uri_ref>;

// A list whose links are ours and whose elements are borrowed (g_list_copy, "transfer
// container").
using List = Owner<GList, g_list_free>;

template <class T, void (*Free)(T*)>
void free_list_full(GList* list) {
  g_list_free_full(
      list, +[](gpointer element) { Free(static_cast<T*>(element)); });
}
// A list that owns its elements too; each is released with Free ("transfer full").
template <class T, void (*Free)(T*)>
using ListOf = Owner<GList, free_list_full<T, Free>>;

// The message of an error, or `fallback` when there is none.
// A main-loop source (a timeout) of the default context, removed when its owner goes or is
// given another. A source that ends by itself (its callback returns G_SOURCE_REMOVE) says so
// with `ended()` first.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  Source(Source&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  Source& operator=(Source&& other) noexcept {
    if (this != &other) reset(std::exchange(other.id_, 0));
    return *this;
  }
  ~Source() { reset(); }
  explicit operator bool() const { return id_ != 0; }
  void reset(guint id = 0) {
    if (id_ != 0) g_source_remove(id_);
    id_ = id;
  }
  void ended() { id_ = 0; }

 private:
  guint id_ = 0;
};

// Data handed to a C API that frees it later through a destroy notify: `delete_data<T>` (or
// `delete_closure_data<T>` for a signal's closure) is that notify, the one place such data is
// freed. A handed-over value leaves its owner with `release()` at the call.
template <class T>
void delete_data(gpointer data) {
  delete static_cast<T*>(data);  // NOLINT(cppcoreguidelines-owning-memory)
}
template <class T>
void delete_closure_data(gpointer data, GClosure*) {
  delete_data<T>(data);
}

// Sets `data` on `object` under `key`, to be freed with the object (or when replaced); the
// data, which stays valid as long as the object holds it.
template <class T>
T* set_owned_data(GObject* object, const char* key, std::unique_ptr<T> data) {
  T* held = data.get();
  g_object_set_data_full(object, key, data.release(), &delete_data<T>);
  return held;
}

inline std::string message(const Error& error, const char* fallback = "unknown error") {
  return error ? error->message : fallback;
}

}  // namespace zk::host::glib
