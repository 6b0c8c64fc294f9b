// Scheme registration and OpenTarget against the desktop's handler registry, in private XDG
// folders that main() sets up before GLib first reads the environment. Launched handlers are
// recorder scripts that write their one argument to a file.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_entry.hpp"
#include "desktop_services.hpp"
#include "glib_pump.hpp"
#include "host/platform.hpp"

namespace zk::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path g_root;  // the private home of this test run

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Pumps the main context until `done` holds; false when it did not happen within 20 s.
constexpr test::GlibPump pump_until{20s, 5ms};

std::string self_executable() { return fs::read_symlink("/proc/self/exe").string(); }

fs::path applications() { return g_root / "data" / "applications"; }
fs::path entry_path() { return applications() / "com.zelkora.test.desktop"; }

// A script that records its first argument in "<script>.out".
fs::path make_recorder(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  const fs::path script = folder / name;
  std::ofstream(script)
      << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Makes `script` the default handler of `type` through an entry named `id`.
void make_default_handler(const fs::path& script, const std::string& id, const std::string& type) {
  std::string text = "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                     desktop_entry::escape_value(desktop_entry::exec_command(script.string())) +
                     "\nMimeType=" + type + ";\n";
  fs::create_directories(applications());
  std::ofstream(applications() / id) << text;
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename((applications() / id).c_str());
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), nullptr));
  g_object_unref(info);
  // GIO learns of a new entry from its folder monitor, some time after the file was written.
  ASSERT_TRUE(pump_until([&] {
    GAppInfo* found = g_app_info_get_default_for_type(type.c_str(), FALSE);
    const char* found_id = found != nullptr ? g_app_info_get_id(found) : nullptr;
    const bool ours = found_id != nullptr && id == found_id;
    if (found != nullptr) g_object_unref(found);
    return ours;
  })) << "GIO did not take "
      << id << " as the default for " << type;
}

std::string user_default(const std::string& type) {
  GKeyFile* file = g_key_file_new();
  std::string value;
  if (g_key_file_load_from_file(file, (g_root / "config" / "mimeapps.list").c_str(),
                                G_KEY_FILE_NONE, nullptr)) {
    if (gchar* text = g_key_file_get_string(file, "Default Applications", type.c_str(), nullptr)) {
      value = text;
      g_free(text);
    }
  }
  g_key_file_free(file);
  return value;
}

class SchemeRegistrationTest : public testing::Test {
 protected:
  std::unique_ptr<SchemeRegistrar> registrar_ =
      desktop::make_scheme_registrar({"com.zelkora.test", "Zelkora Test"});
};

TEST_F(SchemeRegistrationTest, RegisterWritesTheEntryAndMakesItTheDefault) {
  ASSERT_TRUE(registrar_->register_scheme("zktest-a"));
  const std::vector<std::string> schemes{"zktest-a"};
  EXPECT_EQ(read_file(entry_path()),
            desktop_entry::handler_entry("Zelkora Test", self_executable(), schemes));
  EXPECT_EQ(user_default("x-scheme-handler/zktest-a"), "com.zelkora.test.desktop");
  // GIO may notice the new entry only after its folder monitor fired.
  bool registered = pump_until([&] {
    auto state = registrar_->is_registered("zktest-a");
    return state && *state;
  });
  EXPECT_TRUE(registered) << "is_registered did not turn true after register";

  // Another copy of the program at another path rewrites the entry: not ours any more.
  std::string text = read_file(entry_path());
  const std::string ours =
      desktop_entry::escape_value(desktop_entry::exec_command(self_executable()));
  text.replace(text.find(ours), ours.size(), "\"/opt/other copy/zk\" %u");
  std::ofstream(entry_path()) << text;
  auto after_other = registrar_->is_registered("zktest-a");
  ASSERT_TRUE(after_other);
  EXPECT_FALSE(*after_other);

  // Registering again (as every start does) takes the scheme back.
  ASSERT_TRUE(registrar_->register_scheme("zktest-a"));
  auto again = registrar_->is_registered("zktest-a");
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);

  ASSERT_TRUE(registrar_->unregister_scheme("zktest-a"));
  EXPECT_FALSE(fs::exists(entry_path()));
  EXPECT_EQ(user_default("x-scheme-handler/zktest-a"), "");
  auto gone = registrar_->is_registered("zktest-a");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST_F(SchemeRegistrationTest, SecondSchemeJoinsTheEntryAndLeavesWithoutTheFirst) {
  ASSERT_TRUE(registrar_->register_scheme("zktest-b"));
  ASSERT_TRUE(registrar_->register_scheme("zktest-c"));
  EXPECT_NE(
      read_file(entry_path()).find("MimeType=x-scheme-handler/zktest-b;x-scheme-handler/zktest-c;"),
      std::string::npos);
  ASSERT_TRUE(registrar_->unregister_scheme("zktest-b"));
  const std::string text = read_file(entry_path());
  EXPECT_NE(text.find("MimeType=x-scheme-handler/zktest-c;\n"), std::string::npos) << text;
  EXPECT_EQ(user_default("x-scheme-handler/zktest-c"), "com.zelkora.test.desktop");
  ASSERT_TRUE(registrar_->unregister_scheme("zktest-c"));
  EXPECT_FALSE(fs::exists(entry_path()));
}

TEST_F(SchemeRegistrationTest, InvalidProtocolWritesNothing) {
  const auto before =
      fs::exists(applications()) ? std::distance(fs::directory_iterator(applications()), {}) : 0;
  for (const char* name : {"../evil", "a/b", "", "x y", "9a"}) {
    EXPECT_FALSE(registrar_->register_scheme(name)) << name;
    EXPECT_FALSE(registrar_->unregister_scheme(name)) << name;
    EXPECT_FALSE(registrar_->is_registered(name)) << name;
  }
  const auto after =
      fs::exists(applications()) ? std::distance(fs::directory_iterator(applications()), {}) : 0;
  EXPECT_EQ(before, after);
  EXPECT_EQ(user_default("x-scheme-handler/../evil"), "");
}

TEST_F(SchemeRegistrationTest, UnwritableFolderIsAnErrorValue) {
  // The applications folder's parent is a file: nothing can be created below it.
  const fs::path saved = g_root / "data-saved";
  fs::rename(g_root / "data", saved);
  std::ofstream(g_root / "data") << "not a folder";
  auto registered = registrar_->register_scheme("zktest-d");
  fs::remove(g_root / "data");
  fs::rename(saved, g_root / "data");
  ASSERT_FALSE(registered);
  EXPECT_FALSE(registered.error().message.empty());
}

// The program as its package installs it: "<prefix>/bin/<program>", with the package's entry
// for the scheme in "<prefix>/share/applications", a folder the desktop reads. A copy of this
// test program placed there runs the DISABLED_ test below as that program.
TEST(PackagedProgramTest, UsesThePackagesEntryAndWritesNoneOfItsOwn) {
  const fs::path prefix = g_root / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "applications");
  const fs::path program = prefix / "bin" / "zk-packaged";
  fs::copy_file(self_executable(), program, fs::copy_options::overwrite_existing);
  fs::create_directories(prefix / "lib" / "zelkora-merchant");
  fs::copy_file(ZK_TEST_GUI_MODULE, prefix / "lib" / "zelkora-merchant" / "zelkora-merchant-gui.so",
                fs::copy_options::overwrite_existing);
  std::ofstream(prefix / "share" / "applications" / "com.zelkora.test.desktop")
      << "[Desktop Entry]\nType=Application\nName=Zelkora Test\nExec=zk-packaged %u\n"
         "MimeType=x-scheme-handler/zktest-p;\n";
  // The package's entry names its program without a folder: the desktop finds it on PATH.
  const std::string data_dirs = "ZK_TEST_SYSTEM_DATA=" + (prefix / "share").string();
  const std::string path = "PATH=" + (prefix / "bin").string() + ":/usr/bin:/bin";
  const char* argv[] = {program.c_str(), "--gtest_also_run_disabled_tests",
                        "--gtest_filter=PackagedProgram.*", nullptr};
  const char* envp[] = {data_dirs.c_str(), path.c_str(), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(envp),
                           G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr, &status,
                           &error))
      << (error ? error->message : "");
  const std::string output = out ? out : "";
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(PackagedProgram, DISABLED_RegistersThroughThePackagesEntry) {
  // An entry of the same name that a copy of the program elsewhere wrote for this user: it
  // would hide the package's entry.
  fs::create_directories(applications());
  std::ofstream(entry_path()) << "[Desktop Entry]\nType=Application\nName=Zelkora Test\n"
                                 "Exec=\"/opt/old copy/zk\" %u\nNoDisplay=true\n"
                                 "MimeType=x-scheme-handler/zktest-p;\n";
  auto registrar = native_platform().scheme_registrar({"com.zelkora.test", "Zelkora Test"});
  auto registered_now = registrar->register_scheme("zktest-p");
  ASSERT_TRUE(registered_now) << registered_now.error().message;
  EXPECT_FALSE(fs::exists(entry_path()));
  EXPECT_EQ(user_default("x-scheme-handler/zktest-p"), "com.zelkora.test.desktop");
  bool registered = pump_until([&] {
    auto state = registrar->is_registered("zktest-p");
    return state && *state;
  });
  EXPECT_TRUE(registered) << "is_registered did not turn true for the package's entry";
  ASSERT_TRUE(registrar->unregister_scheme("zktest-p"));
  EXPECT_EQ(user_default("x-scheme-handler/zktest-p"), "");
}

// A handler entry whose program path needs every kind of escaping still starts that program
// with the link as its one argument.
TEST(DesktopEntryLaunchTest, OddExecutablePathStartsWithTheLink) {
  const fs::path folder = g_root / "odd \"dir\" $HOME `x` \\y 100%";
  const fs::path script = make_recorder(folder, "handler");
  const std::vector<std::string> schemes{"zktest-e"};
  const fs::path entry = applications() / "odd-path.desktop";
  fs::create_directories(applications());
  std::ofstream(entry) << desktop_entry::handler_entry("Odd", script.string(), schemes);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << "GIO refused the entry";
  GList* uris = g_list_append(nullptr, const_cast<char*>("zktest-e://x?a=1&b=%20#f"));
  GError* error = nullptr;
  const bool launched = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error);
  g_list_free(uris);
  g_object_unref(info);
  ASSERT_TRUE(launched) << (error ? error->message : "");
  const fs::path out = script.string() + ".out";
  ASSERT_TRUE(pump_until([&] { return fs::exists(out); })) << "the handler did not run";
  EXPECT_EQ(read_file(out), "zktest-e://x?a=1&b=%20#f");
}

TEST(OpenTargetTest, UriGoesToTheDefaultHandlerUnchanged) {
  const fs::path script = make_recorder(g_root / "handlers", "browser");
  make_default_handler(script, "recorder-browser.desktop", "x-scheme-handler/zktest-web");
  std::optional<Result<void>> outcome;
  desktop::open_target("zktest-web://dashboard.example/desktop/start?x=1%202#frag", std::nullopt,
                       [&](Result<void> r) { outcome = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return outcome.has_value(); })) << "no outcome";
  ASSERT_TRUE(*outcome) << outcome->error().message;
  const fs::path out = script.string() + ".out";
  ASSERT_TRUE(pump_until([&] { return fs::exists(out); })) << "the handler did not run";
  EXPECT_EQ(read_file(out), "zktest-web://dashboard.example/desktop/start?x=1%202#frag");
}

TEST(OpenTargetTest, FolderOpensWhenNoFileManagerAnswers) {
  // There is no session bus in this test, so the folder falls back to its default handler.
  const fs::path script = make_recorder(g_root / "handlers", "files");
  make_default_handler(script, "recorder-files.desktop", "inode/directory");
  const fs::path folder = g_root / "shown folder";
  fs::create_directories(folder);
  std::optional<Result<void>> outcome;
  desktop::open_target(folder.string(), std::nullopt,
                       [&](Result<void> r) { outcome = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return outcome.has_value(); })) << "no outcome";
  ASSERT_TRUE(*outcome) << outcome->error().message;
  const fs::path out = script.string() + ".out";
  ASSERT_TRUE(pump_until([&] { return fs::exists(out); })) << "the folder was not opened";
  // GIO hands a local folder to a "%u" handler as its path or as its file URI.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  const std::string got = read_file(out);
  EXPECT_TRUE(got == folder.string() || got == uri) << got;
  g_free(uri);
}

TEST(OpenTargetTest, ProgramGetsTheTargetAsOneArgumentWithoutAShell) {
  const fs::path script = make_recorder(g_root / "programs", "viewer");
  const std::string target = "x; touch " + (g_root / "injected").string() + " $(id) `id` | cat";
  std::optional<Result<void>> outcome;
  desktop::open_target(target, script.string(), [&](Result<void> r) { outcome = std::move(r); });
  ASSERT_TRUE(outcome.has_value()) << "a spawn's outcome is known at once";
  ASSERT_TRUE(*outcome) << outcome->error().message;
  const fs::path out = script.string() + ".out";
  ASSERT_TRUE(pump_until([&] { return fs::exists(out); })) << "the program did not run";
  EXPECT_EQ(read_file(out), target);
  EXPECT_FALSE(fs::exists(g_root / "injected"));
}

TEST(OpenTargetTest, FailuresCarryTheSystemText) {
  std::optional<Result<void>> missing;
  desktop::open_target("x", std::string("/nonexistent/program"),
                       [&](Result<void> r) { missing = std::move(r); });
  ASSERT_TRUE(missing.has_value());
  ASSERT_FALSE(*missing);
  EXPECT_NE(missing->error().message.find("/nonexistent/program"), std::string::npos);
  EXPECT_NE(missing->error().message.find("No such file"), std::string::npos)
      << missing->error().message;

  std::optional<Result<void>> empty;
  desktop::open_target("", std::nullopt, [&](Result<void> r) { empty = std::move(r); });
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(*empty);

  std::optional<Result<void>> no_handler;
  desktop::open_target("zktest-none://x", std::nullopt,
                       [&](Result<void> r) { no_handler = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return no_handler.has_value(); })) << "no outcome";
  ASSERT_FALSE(*no_handler);
  EXPECT_NE(no_handler->error().message.find("zktest-none://x"), std::string::npos);
}

}  // namespace
}  // namespace zk::host

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/zk-desktop-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  zk::host::g_root = pattern;
  for (const char* sub : {"data", "config", "cache", "sysdata", "sysconfig", "runtime"}) {
    fs::create_directories(zk::host::g_root / sub);
  }
  fs::permissions(zk::host::g_root / "runtime", fs::perms::owner_all);
  // Before any GLib call: GLib reads these once.
  ::setenv("HOME", pattern, 1);
  ::setenv("XDG_DATA_HOME", (zk::host::g_root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (zk::host::g_root / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (zk::host::g_root / "cache").c_str(), 1);
  // The packaged copy of PackagedProgramTest is told its prefix's data folder.
  const char* system_data = std::getenv("ZK_TEST_SYSTEM_DATA");
  ::setenv("XDG_DATA_DIRS", system_data ? system_data : (zk::host::g_root / "sysdata").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (zk::host::g_root / "sysconfig").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (zk::host::g_root / "runtime").c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(zk::host::g_root, ec);
  return result;
}
