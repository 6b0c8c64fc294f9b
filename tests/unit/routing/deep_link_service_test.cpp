// The deep-link service's configuration, start-up examination and commands.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "host/deep_link_service.hpp"

namespace zk::host {
namespace {

using nlohmann::json;

// ---- SchemeList ----

struct SchemeCase {
  const char* section;                              // JSON text, or nullptr for no section
  std::optional<std::vector<std::string>> schemes;  // nullopt: a start error
  // Printed with a failed check, since the parameterized test names carry just the row's index.
  const char* why;
};

// Three outcomes are covered. Lists from several desktop objects are joined in order, so ["a"] and
// ["b","c"] give a, b, c. A missing section, desktop key or schemes key gives an empty list and no
// error. A value of the wrong type is an error, even after a good element: the 5 following
// {"schemes":["a"]} fails the whole section instead of yielding a.
const SchemeCase kSchemeCases[] = {
    {R"({"desktop":{"schemes":["zelkora"]}})", std::vector<std::string>{"zelkora"}, "one object"},
    {R"({"desktop":[{"schemes":["a"]},{"schemes":["b","c"]}]})",
     std::vector<std::string>{"a", "b", "c"}, "a list of objects"},
    {R"({"desktop":{"schemes":["zelkora"],"domains":[{"host":"x"}],"name":"Z","role":"Viewer"},
         "mobile":[{"host":"m"}]})",
     std::vector<std::string>{"zelkora"}, "unused keys accepted"},
    {R"({"desktop":{}})", std::vector<std::string>{}, "no schemes key"},
    {R"({})", std::vector<std::string>{}, "no desktop key"},
    {nullptr, std::vector<std::string>{}, "no section"},
    {R"([])", std::nullopt, "section is a list"},
    {R"("zelkora")", std::nullopt, "section is a string"},
    {R"({"desktop":"zelkora"})", std::nullopt, "desktop is a string"},
    {R"({"desktop":{"schemes":"zelkora"}})", std::nullopt, "schemes is a string"},
    {R"({"desktop":{"schemes":[1]}})", std::nullopt, "a scheme is a number"},
    {R"({"desktop":[{"schemes":["a"]},5]})", std::nullopt, "a protocol is a number"},
};

class SchemeListTest : public testing::TestWithParam<SchemeCase> {};

TEST_P(SchemeListTest, ReadsTheSection) {
  const auto& c = GetParam();
  std::optional<json> section;
  // A row without JSON text leaves the optional empty, so the parser gets a null pointer. That is
  // a different input from the row holding an empty object, though both must give no schemes.
  if (c.section) section = json::parse(c.section);
  auto schemes = parse_scheme_list(section ? &*section : nullptr);
  // An empty list still counts as an expected success here, because the optional holds a value;
  // nullopt alone selects the error branch.
  if (c.schemes) {
    ASSERT_TRUE(schemes) << c.why << ": " << schemes.error().message;
    EXPECT_EQ(*schemes, *c.schemes) << c.why;
  } else {
    EXPECT_FALSE(schemes) << c.why;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SchemeListTest, testing::ValuesIn(kSchemeCases));

// ---- start-up examination ----

struct ExamCase {
  std::vector<std::string> args;  // program path first
  std::optional<std::string> link;
  const char* why;
};

// A link counts when it is the sole argument after the program path. The expected text is the
// parsed form, so ZELKORA:open comes back as zelkora:open, and the scheme must match whole:
// zelkora2 is not zelkora. The row with no arguments at all checks that a missing program path is
// tolerated.
const ExamCase kExamCases[] = {
    {{"/usr/bin/zelkora-merchant", "zelkora://x?a=1"}, "zelkora://x?a=1", "a lone link"},
    {{"zelkora-merchant", "ZELKORA:open"}, "zelkora:open", "scheme lowered by parsing"},
    {{"/usr/bin/zelkora-merchant", "zelkora://x?a=1", "--second"},
     std::nullopt,
     "a link beside another argument"},
    {{"/usr/bin/zelkora-merchant", "--first", "zelkora://x?a=1"},
     std::nullopt,
     "a link after another argument"},
    {{"/usr/bin/zelkora-merchant"}, std::nullopt, "no argument"},
    {{}, std::nullopt, "not even a program path"},
    {{"/usr/bin/zelkora-merchant", "not a link"}, std::nullopt, "does not parse"},
    {{"/usr/bin/zelkora-merchant", "https://zelkora.com/?a=1"}, std::nullopt, "another scheme"},
    {{"/usr/bin/zelkora-merchant", "zelkora2://x"}, std::nullopt, "a longer scheme"},
    {{"/usr/bin/zelkora-merchant", ""}, std::nullopt, "an empty argument"},
};

class ExaminationTest : public testing::TestWithParam<ExamCase> {};

// Runs each row twice, through the free function and then through a configured service, so that
// the two cannot come to disagree about the same arguments.
TEST_P(ExaminationTest, FindsOnlyALoneLink) {
  const auto& c = GetParam();
  const std::vector<std::string> schemes{"zelkora"};
  auto link = examine_launch_args(c.args, schemes);
  // Stops the test on a mismatch, so the expected link can be dereferenced below whenever a link
  // was found.
  ASSERT_EQ(link.has_value(), c.link.has_value()) << c.why;
  if (link) {
    EXPECT_EQ(link->href(), *c.link) << c.why;
  }

  DeepLinkService service;
  const json section = json::parse(R"({"desktop":{"schemes":["zelkora"]}})");
  ASSERT_TRUE(service.configure(&section, c.args));
  // The service reports a found link as an array of one string, and no link as JSON null, not as
  // an empty array.
  const json expected = c.link ? json::array({*c.link}) : json(nullptr);
  EXPECT_EQ(service.current_links_json(), expected) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Table, ExaminationTest, testing::ValuesIn(kExamCases));

// The section has a string where a list belongs. configure must return the parse failure, with
// text that tells the user which part of the configuration is meant.
TEST(DeepLinkServiceTest, UnreadableSectionIsAStartError) {
  DeepLinkService service;
  const json section = json::parse(R"({"desktop":{"schemes":"zelkora"}})");
  auto configured = service.configure(&section, std::vector<std::string>{"p"});
  ASSERT_FALSE(configured);
  EXPECT_NE(configured.error().message.find("deep-link"), std::string::npos);
}

// The payload carries the parsed form of the links, not the text as typed: the space in "a b"
// becomes %20 and the upper-case scheme is lowered, with the order of the links kept.
TEST(DeepLinkServiceTest, PayloadIsTheSerializationArray) {
  auto a = url::parse("zelkora://x?a b");
  auto b = url::parse("ZELKORA:open");
  ASSERT_TRUE(a && b);
  const std::vector<url::Url> links{*a, *b};
  EXPECT_EQ(links_payload(links).dump(), R"(["zelkora://x?a%20b","zelkora:open"])");
}

// ---- registration commands, with a recording registrar ----

struct Recorded {
  std::vector<std::string> calls;
  std::string fail_on;  // a scheme whose registration fails
};

// Writes into a record owned by the test, because the service takes ownership of the registrar
// itself. The record must be declared before the service so that it outlives it.
class RecordingRegistrar final : public SchemeRegistrar {
 public:
  explicit RecordingRegistrar(Recorded& record) : record_(record) {}
  Result<void> register_scheme(std::string_view scheme) override {
    // Recorded before the refusal is decided, so a failed attempt shows up in the list too.
    record_.calls.push_back("register " + std::string(scheme));
    if (scheme == record_.fail_on) return fail("refused " + std::string(scheme));
    return {};
  }
  Result<void> unregister_scheme(std::string_view scheme) override {
    record_.calls.push_back("unregister " + std::string(scheme));
    return {};
  }
  Result<bool> is_registered(std::string_view scheme) override {
    record_.calls.push_back("is_registered " + std::string(scheme));
    // One fixed scheme is registered, which lets the command table see both a true and a false
    // answer.
    return scheme == "zelkora";
  }

 private:
  Recorded& record_;
};

// With b refused, a succeeds, b is attempted and its error is returned unchanged, and c is not
// attempted.
TEST(DeepLinkServiceTest, RegisterAllStopsAtTheFirstFailure) {
  Recorded record{{}, "b"};
  DeepLinkService service(std::make_unique<RecordingRegistrar>(record));
  const json section = json::parse(R"({"desktop":{"schemes":["a","b","c"]}})");
  ASSERT_TRUE(service.configure(&section, std::vector<std::string>{"p"}));
  auto all = service.register_all();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "refused b");
  EXPECT_EQ(record.calls, (std::vector<std::string>{"register a", "register b"}));
}

// The start-up registration runs beside the caller: it returns while the registrar is still
// at work, and the next use of the registrar waits for it to end.
class HeldRegistrar final : public SchemeRegistrar {
 public:
  HeldRegistrar(Recorded& record, std::shared_future<void> released)
      : record_(record), released_(std::move(released)) {}
  Result<void> register_scheme(std::string_view scheme) override {
    // The wait is bounded so that a registration run on the caller's own thread fails the test
    // instead of hanging it: the release would come too late, and the prefix added below would
    // spoil the expected record.
    const bool in_time = released_.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    record_.calls.push_back(std::string(in_time ? "" : "(held past its release) ") + "register " +
                            std::string(scheme));
    return {};
  }
  Result<void> unregister_scheme(std::string_view) override { return {}; }
  Result<bool> is_registered(std::string_view scheme) override {
    record_.calls.push_back("is_registered " + std::string(scheme));
    return true;
  }

 private:
  // Has no lock of its own. The registration's entries and the caller's later one stay apart
  // because the service waits for the registration to end.
  Recorded& record_;
  std::shared_future<void> released_;
};

TEST(DeepLinkServiceTest, RegistrationAtStartRunsBesideTheCallerAndComesFirst) {
  Recorded record;
  std::promise<void> release;
  DeepLinkService service(std::make_unique<HeldRegistrar>(record, release.get_future().share()));
  const json section = json::parse(R"({"desktop":{"schemes":["a","b"]}})");
  ASSERT_TRUE(service.configure(&section, std::vector<std::string>{"p"}));
  // Returns although the registrar holds the first scheme until it is released below.
  service.start_register_all();
  release.set_value();
  // Called with no wait in the test, so the order of the record depends on the service finishing
  // both registrations first.
  auto registered = service.is_registered("zelkora");
  ASSERT_TRUE(registered);
  EXPECT_EQ(record.calls,
            (std::vector<std::string>{"register a", "register b", "is_registered zelkora"}));
}

// For a command the service does not know, the test ends before ok, body and recorded are looked
// at.
struct CommandCase {
  const char* command;
  const char* args;  // JSON
  bool known;        // the service answers the command
  bool ok;
  const char* body;      // JSON of the success body, or a fragment of the error text
  const char* recorded;  // the registrar call made, or "" for none
};

// Names with a slash, an empty name and one starting with a digit are refused before the registrar
// is called. A protocol that is missing or not a string gives an error naming the key. get_current
// answers null here because the service was not configured with any link.
const CommandCase kCommandCases[] = {
    {"register", R"({"protocol":"zelkora"})", true, true, "null", "register zelkora"},
    {"unregister", R"({"protocol":"zelkora"})", true, true, "null", "unregister zelkora"},
    {"is_registered", R"({"protocol":"zelkora"})", true, true, "true", "is_registered zelkora"},
    {"is_registered", R"({"protocol":"other"})", true, true, "false", "is_registered other"},
    {"register", R"({"protocol":"../../evil"})", true, false, "invalid protocol", ""},
    {"unregister", R"({"protocol":"a/b"})", true, false, "invalid protocol", ""},
    {"is_registered", R"({"protocol":""})", true, false, "invalid protocol", ""},
    {"register", R"({"protocol":"9lives"})", true, false, "invalid protocol", ""},
    {"register", R"({"protocol":5})", true, false, "\"protocol\"", ""},
    {"register", R"({})", true, false, "\"protocol\"", ""},
    {"get_current", R"({})", true, true, "null", ""},
    {"open_url", R"({})", false, false, "", ""},
};

class DeepLinkCommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(DeepLinkCommandTest, AnswersThePage) {
  const auto& c = GetParam();
  Recorded record;
  DeepLinkService service(std::make_unique<RecordingRegistrar>(record));
  PageCall call;
  call.command = c.command;
  call.args = json::parse(c.args);
  std::optional<PageReply> reply;
  // The reply is checked right after handle_call returns, so these commands must answer before
  // returning.
  Responder respond = [&](PageReply r) { reply = std::move(r); };
  EXPECT_EQ(service.handle_call(call, respond), c.known);
  if (!c.known) {
    // Declining a command means leaving the responder uncalled.
    EXPECT_FALSE(reply);
    return;
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->ok, c.ok);
  if (c.ok) {
    // Both sides are compared as JSON values, so "null" and "true" in the table stand for a null
    // and a boolean, not for strings.
    EXPECT_EQ(reply->body, json::parse(c.body));
  } else {
    // An error body is a JSON string; just a fragment of it is compared, which leaves the rest of
    // the wording free.
    EXPECT_NE(reply->body.get<std::string>().find(c.body), std::string::npos) << reply->body;
  }
  const std::vector<std::string> expected = std::string(c.recorded).empty()
                                                ? std::vector<std::string>{}
                                                : std::vector<std::string>{c.recorded};
  EXPECT_EQ(record.calls, expected) << "an invalid protocol must reach no registrar";
}

INSTANTIATE_TEST_SUITE_P(Table, DeepLinkCommandTest, testing::ValuesIn(kCommandCases));

// The link is taken from the launch arguments by configure, and get_current hands it to the page
// as an array, even for a single link.
TEST(DeepLinkCommandTest, GetCurrentReturnsTheStartLink) {
  DeepLinkService service;
  const json section = json::parse(R"({"desktop":{"schemes":["zelkora"]}})");
  ASSERT_TRUE(service.configure(&section, std::vector<std::string>{"p", "zelkora://x?a=1"}));
  PageCall call;
  call.command = "get_current";
  std::optional<PageReply> reply;
  Responder respond = [&](PageReply r) { reply = std::move(r); };
  ASSERT_TRUE(service.handle_call(call, respond));
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(reply->body, json::array({"zelkora://x?a=1"}));
}

}  // namespace
}  // namespace zk::host
