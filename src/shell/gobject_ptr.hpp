// Owners of GLib, GObject and WebKit references: each owner holds at most one reference and
// releases it when it goes, so no early return or exception can leak or double-release one.
//   auto bytes = BytesRef::adopt(g_bytes_new(...));    // a reference the call handed over
//   auto reply = ReplyRef::ref(reply_from_signal);      // a new reference of our own
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace palvin::shell {

// One counted reference to a `T`, taken with `Ref` and given up with `Unref`. Move-only.
template <class T, auto Ref, auto Unref>
class CountedRef {
 public:
  CountedRef() = default;
  CountedRef(CountedRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  CountedRef& operator=(CountedRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  CountedRef(const CountedRef&) = delete;
  CountedRef& operator=(const CountedRef&) = delete;
  ~CountedRef() { reset(nullptr); }

  // Takes over a reference the caller holds (a "transfer full" result); nullptr is allowed.
  static CountedRef adopt(T* p) {
    CountedRef r;
    r.p_ = p;
    return r;
  }
  // Takes a reference of its own to `p` (a borrowed, "transfer none" pointer).
  static CountedRef ref(T* p) { return adopt(p != nullptr ? static_cast<T*>(Ref(p)) : nullptr); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void reset(T* p) {
    if (p_ != nullptr) Unref(p_);
    p_ = p;
  }

  T* p_ = nullptr;
};

template <class T>
T* object_ref(T* p) {
  return static_cast<T*>(g_object_ref(p));
}
template <class T>
void object_unref(T* p) {
  g_object_unref(p);
}

// Any GObject (JSCValue, JSCContext, GInputStream, WebKit objects, GdkPixbuf, …).
template <class T>
using ObjectRef = CountedRef<T, object_ref<T>, object_unref<T>>;
using BytesRef = CountedRef<GBytes, g_bytes_ref, g_bytes_unref>;
using ReplyRef =
    CountedRef<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;
using UserScriptRef = CountedRef<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;

// Single-owner GLib allocations.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace palvin::shell
