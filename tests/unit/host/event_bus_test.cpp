// The in-process event bus.
#include <gtest/gtest.h>

#include "host/event_bus.hpp"

namespace zk::host {
namespace {

// Each listener tags what it hears, so the result shows both the order and that order-void stayed
// silent. The payload arrives as compact JSON text, {"id":7}.
TEST(EventBus, ListenersOfTheNameRunInRegistrationOrderWithTheEmittedText) {
  EventBus bus;
  std::vector<std::string> seen;
  ASSERT_TRUE(
      bus.listen("order-paid", [&](std::string_view p) { seen.push_back("1 " + std::string(p)); }));
  ASSERT_TRUE(
      bus.listen("order-void", [&](std::string_view p) { seen.push_back("x " + std::string(p)); }));
  ASSERT_TRUE(
      bus.listen("order-paid", [&](std::string_view p) { seen.push_back("2 " + std::string(p)); }));
  ASSERT_TRUE(bus.emit("order-paid", nlohmann::json{{"id", 7}}));
  EXPECT_EQ(seen, (std::vector<std::string>{R"(1 {"id":7})", R"(2 {"id":7})"}));
}

// The first listener lives only between the two emits and the second registers after both, so
// neither counter may move. Emitting with nobody listening still succeeds, and the removed
// listener is not counted.
TEST(EventBus, NeitherAnUnlistenedNorALaterListenerSeesAnEvent) {
  EventBus bus;
  int early = 0, late = 0;
  ASSERT_TRUE(bus.emit("tick", nlohmann::json(1)));
  auto id = bus.listen("tick", [&](std::string_view) { ++early; });
  ASSERT_TRUE(id);
  bus.unlisten(*id);
  ASSERT_TRUE(bus.emit("tick", nlohmann::json(2)));
  ASSERT_TRUE(bus.listen("tick", [&](std::string_view) { ++late; }));
  EXPECT_EQ(early, 0);
  EXPECT_EQ(late, 0) << "the bus replayed a past event";
  EXPECT_EQ(bus.listener_count("tick"), 1u);
}

// The first emit of a runs its listener, which removes itself and emits b from inside the call, so
// b is heard before the outer emit returns. The second emit of a finds no listener, and the list
// stays at a, b.
TEST(EventBus, AListenerMayUnlistenItselfAndEmitWhileRunning) {
  EventBus bus;
  std::vector<std::string> seen;
  // The id is known only after listen() returns, so the listener captures this variable by
  // reference and it is filled in before the first emit.
  EventId self = 0;
  auto id = bus.listen("a", [&](std::string_view) {
    seen.push_back("a");
    bus.unlisten(self);
    (void)bus.emit("b", nlohmann::json(nullptr));
  });
  ASSERT_TRUE(id);
  self = *id;
  ASSERT_TRUE(bus.listen("b", [&](std::string_view) { seen.push_back("b"); }));
  ASSERT_TRUE(bus.emit("a", nlohmann::json(nullptr)));
  ASSERT_TRUE(bus.emit("a", nlohmann::json(nullptr)));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

struct NameCase {
  const char* name;
  bool valid;
};

class EventNames : public ::testing::TestWithParam<NameCase> {};

// An invalid name must be refused by both listen() and emit(), and a valid one must also be
// delivered, so all three results equal the same flag.
TEST_P(EventNames, AreLettersDigitsAndDashSlashColonUnderscore) {
  EventBus bus;
  bool heard = false;
  auto listened = bus.listen(GetParam().name, [&](std::string_view) { heard = true; });
  auto emitted = bus.emit(GetParam().name, nlohmann::json(nullptr));
  EXPECT_EQ(listened.has_value(), GetParam().valid);
  EXPECT_EQ(emitted.has_value(), GetParam().valid);
  EXPECT_EQ(heard, GetParam().valid);
}

// The bytes \xc3\xa9 are an accented letter in UTF-8, so only ASCII letters count. The asterisk is
// refused like any other bad character and is no wildcard.
INSTANTIATE_TEST_SUITE_P(Cases, EventNames,
                         ::testing::Values(NameCase{"a-b/c:d_E9", true}, NameCase{"", false},
                                           NameCase{"a b", false}, NameCase{"a.b", false},
                                           NameCase{"caf\xc3\xa9", false}, NameCase{"*", false}));

}  // namespace
}  // namespace zk::host
