// Scheme names and the desktop entry that registers a scheme handler.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_entry.hpp"
#include "host/platform.hpp"

namespace zk::host {
namespace {

struct NameCase {
  const char* name;
  bool valid;
};

// A valid name starts with an ASCII letter, followed by letters, digits, "+", "-" or "."; upper
// case is accepted. The whole name is checked to its end, so a trailing line break or a non-ASCII
// byte makes it invalid, and percent escapes are not decoded first.
const NameCase kNameCases[] = {
    {"zelkora", true},   {"z", true},          {"a+b-c.d", true},
    {"Z9", true},        {"", false},          {"9z", false},
    {"-z", false},       {"+z", false},        {".z", false},
    {"ze lk", false},    {"zel/kora", false},  {"../x", false},
    {"zel:kora", false}, {"zelkora\n", false}, {"zelkor\xC3\xA4", false},
    {"x_y", false},      {"a%2Fb", false},     {"a\\b", false},
};

class SchemeNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(SchemeNameTest, AcceptsOnlyUrlSchemes) {
  EXPECT_EQ(is_valid_scheme_name(GetParam().name), GetParam().valid) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, SchemeNameTest, testing::ValuesIn(kNameCases));

struct ExecCase {
  const char* executable;
  const char* command;     // the Exec command
  const char* file_value;  // as written in the file
};

// Two layers of escaping add up. For the path /a\b, quoting the argument doubles the backslash,
// and writing the value to the file doubles both again, giving four. A line break stays raw in the
// command and becomes \n only in the file. A percent sign is doubled, and such a path is passed as
// an argument to /usr/bin/env.
const ExecCase kExecCases[] = {
    {"/usr/bin/zk", R"("/usr/bin/zk" %u)", R"("/usr/bin/zk" %u)"},
    {"/opt/My App/zk", R"("/opt/My App/zk" %u)", R"("/opt/My App/zk" %u)"},
    {"/a\"b", R"("/a\"b" %u)", R"("/a\\"b" %u)"},
    {"/a\\b", R"("/a\\b" %u)", R"("/a\\\\b" %u)"},
    {"/a$b", R"("/a\$b" %u)", R"("/a\\$b" %u)"},
    {"/a`b", R"("/a\`b" %u)", R"("/a\\`b" %u)"},
    {"/100%/zk", R"(/usr/bin/env "/100%%/zk" %u)", R"(/usr/bin/env "/100%%/zk" %u)"},
    {"/a'b;c&d", R"("/a'b;c&d" %u)", R"("/a'b;c&d" %u)"},
    {"/new\nline", "\"/new\nline\" %u", R"("/new\nline" %u)"},
    {"/tab\there", "\"/tab\there\" %u", R"("/tab\there" %u)"},
};

class ExecEscapingTest : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecEscapingTest, QuotesAndEscapes) {
  const auto& c = GetParam();
  EXPECT_EQ(desktop_entry::exec_command(c.executable), c.command);
  // The order matters: a reader undoes the file escaping first and the argument quoting second, so
  // they are applied the other way round.
  EXPECT_EQ(desktop_entry::escape_value(desktop_entry::exec_command(c.executable)), c.file_value);
}

// GLib's own readers give back the path: key-file unescaping, then shell-style argument
// splitting, then "%%" as "%".
TEST_P(ExecEscapingTest, GlibReadsThePathBack) {
  const auto& c = GetParam();
  const std::vector<std::string> schemes{"zelkora"};
  const std::string text = desktop_entry::handler_entry("Zelkora Merchant", c.executable, schemes);
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
      << text;
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  ASSERT_NE(exec, nullptr);
  // Reading the key removes just the file layer, so the command must reappear with its quotes and
  // backslashes intact.
  EXPECT_STREQ(exec, c.command);
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr));
  const bool through_env = std::string_view(c.executable).find('%') != std::string_view::npos;
  // The count is asserted before argv is indexed from its end below.
  ASSERT_EQ(argc, through_env ? 3 : 2);
  if (through_env) {
    EXPECT_STREQ(argv[0], "/usr/bin/env");
  }
  // The program comes right before "%u" in both forms: index 0 of 2, or index 1 of 3 behind env.
  std::string program = argv[argc - 2];
  // Searching on from at + 1 skips the percent sign that was kept, so each pair yields one:
  // "/100%%/zk" becomes "/100%/zk", and four in a row would become two.
  for (std::size_t at = program.find("%%"); at != std::string::npos;
       at = program.find("%%", at + 1)) {
    program.erase(at, 1);
  }
  EXPECT_EQ(program, c.executable);
  EXPECT_STREQ(argv[argc - 1], "%u");
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(file);
}

INSTANTIATE_TEST_SUITE_P(Table, ExecEscapingTest, testing::ValuesIn(kExecCases));

// The leading space of the name is written as \s, since key-file readers drop plain whitespace
// after the equals sign.
TEST(DesktopEntryTest, DeclaresEverySchemeAndStaysHidden) {
  const std::vector<std::string> schemes{"zelkora", "zk-test"};
  const std::string text =
      desktop_entry::handler_entry(" Zelkora\\Merchant", "/usr/bin/zk", schemes);
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=\\sZelkora\\\\Merchant\n"
            "Exec=\"/usr/bin/zk\" %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/zelkora;x-scheme-handler/zk-test;\n");
}

}  // namespace
}  // namespace zk::host
