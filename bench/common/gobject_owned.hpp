#pragma once
// Shared by the benchmarks' bare WebKitGTK reference programs.
#include <glib-object.h>

// Owns one GObject reference.
template <class T>
class Owned {
 public:
  explicit Owned(T* p) : p_(p) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }

 private:
  T* p_;
};
