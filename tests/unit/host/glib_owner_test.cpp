// Owners of GLib references and allocations: adopt takes a reference over, ref takes one of
// its own, copies add one, and every owner releases exactly what it holds.
#include <gtest/gtest.h>

#include "glib_owner.hpp"

namespace zk::host::glib {
namespace {

// Reads the count straight from the object, so it may be called only while some reference still
// keeps the object alive.
guint refs(gpointer object) { return G_OBJECT(object)->ref_count; }

// A plain object whose finalization the test observes.
struct Watched {
  // The new object starts with one reference, and Watched never drops it: each test gives it to an
  // owner or unrefs it by hand.
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  bool finalized = false;
  Watched() {
    // A weak reference leaves ref_count alone, so the counts below are those of the owners. The
    // object keeps the address of finalized, so a Watched must stay in place until its object is
    // gone.
    g_object_weak_ref(
        object, [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized);
  }
};

TEST(GlibOwner, AdoptTakesTheCallersReferenceOver) {
  Watched w;
  {
    auto owner = Object<GObject>::adopt(w.object);
    EXPECT_EQ(refs(w.object), 1u);
  }
  EXPECT_TRUE(w.finalized);
}

TEST(GlibOwner, RefTakesAReferenceOfItsOwn) {
  Watched w;
  {
    auto owner = Object<GObject>::ref(w.object);
    EXPECT_EQ(refs(w.object), 2u);
  }
  EXPECT_FALSE(w.finalized) << "a borrowed object lost the caller's reference";
  EXPECT_EQ(refs(w.object), 1u);
  g_object_unref(w.object);
  EXPECT_TRUE(w.finalized);
}

TEST(GlibOwner, CopiesAddAReferenceAndMovesDoNot) {
  Watched w;
  {
    auto owner = Object<GObject>::adopt(w.object);
    auto copy = owner;
    EXPECT_EQ(refs(w.object), 2u);
    auto moved = std::move(copy);
    EXPECT_EQ(refs(w.object), 2u);
    // Moving left copy empty, so the two references now belong to owner and moved.
    EXPECT_FALSE(copy);
    owner = moved;  // the same object again: still two owners
    EXPECT_EQ(refs(w.object), 2u);
    owner = Object<GObject>();
    EXPECT_EQ(refs(w.object), 1u);
  }
  EXPECT_TRUE(w.finalized);
}

TEST(GlibOwner, AnOwnerCapturedByAnUncalledCallbackReleasesWithIt) {
  Watched w;
  {
    auto owner = Object<GObject>::adopt(w.object);
    // Owner holds one reference, the capture a second, and copying the std::function copies the
    // capture for a third. The callback is never run, so only its destruction can release them.
    std::function<void()> callback = [held = Object<GObject>::ref(owner.get())] { (void)held; };
    auto callback_copy = callback;
    EXPECT_EQ(refs(w.object), 3u);
  }
  EXPECT_TRUE(w.finalized) << "a dropped callback kept its reference";
}

TEST(GlibOwner, ReleaseHandsTheReferenceToTheCaller) {
  Watched w;
  GObject* raw = nullptr;
  {
    auto owner = Object<GObject>::adopt(w.object);
    raw = owner.release();
    EXPECT_FALSE(owner);
  }
  EXPECT_FALSE(w.finalized);
  g_object_unref(raw);
  EXPECT_TRUE(w.finalized);
}

TEST(GlibOwner, OutParametersFillAnEmptiedOwner) {
  Error error;
  EXPECT_EQ(message(error), "unknown error");
  g_set_error_literal(error.out(), G_FILE_ERROR, G_FILE_ERROR_NOENT, "first");
  // GLib refuses to set an error over one that is still there, so "second" can arrive only if
  // out() empties the owner before handing out its slot.
  g_set_error_literal(error.out(), G_FILE_ERROR, G_FILE_ERROR_FAILED, "second");  // frees "first"
  ASSERT_TRUE(error);
  EXPECT_EQ(message(error), "second");
  Chars text = Chars::adopt(g_strdup("abc"));
  EXPECT_STREQ(text.get(), "abc");
}

void unref_object(GObject* object) { g_object_unref(object); }

TEST(GlibOwner, AListOwnerFreesItsLinksAndOnlyAFullOneItsElements) {
  Watched borrowed;
  Watched owned;
  {
    // Prepending stores the bare pointer without taking a reference. List therefore has only the
    // link to free, while ListOf also calls unref_object on the element.
    auto links = List::adopt(g_list_prepend(nullptr, borrowed.object));
    auto full = ListOf<GObject, unref_object>::adopt(g_list_prepend(nullptr, owned.object));
    EXPECT_EQ(links->data, borrowed.object);
  }
  EXPECT_FALSE(borrowed.finalized) << "a list of borrowed elements released one";
  EXPECT_TRUE(owned.finalized) << "a list that owns its elements kept one";
  g_object_unref(borrowed.object);
  EXPECT_TRUE(borrowed.finalized);
}

}  // namespace
}  // namespace zk::host::glib
