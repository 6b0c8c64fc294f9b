// The file manager request of reveal_item_in_dir on Linux: one ShowItems call per folder on
// the session bus, against a fake file manager on a private bus; and opening the folder with
// its default handler when the file manager refuses. main() sets up private XDG folders and
// the bus before GLib first reads the environment.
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

#include "desktop_services.hpp"
#include "glib_pump.hpp"
#include "host/opener_service.hpp"

namespace zk::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path g_root;

// Pumps the main context until `done` holds; false when it did not happen within 20 s.
constexpr test::GlibPump pump_until{20s, 2ms};

std::string uri_of(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

// A file manager on its own connection to the private bus: records each ShowItems call and
// answers it, or refuses it when `refuse` is set.
class FakeFileManager {
 public:
  struct Call {
    std::vector<std::string> uris;
    std::string startup_id;
  };

  FakeFileManager() {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) ADD_FAILURE() << "no private bus: " << error->message;
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(connection_, "org.freedesktop.FileManager1",
                                          G_BUS_NAME_OWNER_FLAGS_NONE,
                                          &FakeFileManager::on_acquired, nullptr, this, nullptr);
    EXPECT_TRUE(pump_until([&] { return acquired_; })) << "the fake file manager got no name";
  }
  ~FakeFileManager() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(node_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  std::vector<Call> calls;
  bool refuse = false;

 private:
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<FakeFileManager*>(self)->acquired_ = true;
  }
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    if (std::string(method) != "ShowItems") return;
    Call call;
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call.uris.emplace_back(uri);
    g_variant_iter_free(uris);
    call.startup_id = startup;
    self->calls.push_back(std::move(call));
    if (self->refuse) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "refused by the test");
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool acquired_ = false;
};

std::optional<Result<void>> reveal(std::vector<opener::RevealFolder> folders) {
  std::optional<Result<void>> outcome;
  int replies = 0;
  desktop::show_items_in_folders(std::move(folders), [&](Result<void> r) {
    ++replies;
    outcome = std::move(r);
  });
  EXPECT_TRUE(pump_until([&] { return outcome.has_value(); })) << "reveal never completed";
  // Nothing further may arrive: the completion runs once.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(replies, outcome ? 1 : 0);
  return outcome;
}

TEST(ShowItems, OneCallPerFolderWithItsItemsAsFileUris) {
  FakeFileManager manager;
  const fs::path a = g_root / "files" / "a";
  const fs::path b = g_root / "files" / "b c";
  auto outcome = reveal({{a.string(), {(a / "1.txt").string(), (a / "sub").string()}},
                         {b.string(), {(b / "x#y.txt").string()}}});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome) << outcome->error().message;
  ASSERT_EQ(manager.calls.size(), 2u);
  EXPECT_EQ(manager.calls[0].uris,
            (std::vector<std::string>{uri_of(a / "1.txt"), uri_of(a / "sub")}));
  EXPECT_EQ(manager.calls[1].uris, (std::vector<std::string>{uri_of(b / "x#y.txt")}));
  EXPECT_NE(manager.calls[1].uris[0].find("b%20c/x%23y.txt"), std::string::npos)
      << "URIs are escaped: " << manager.calls[1].uris[0];
  EXPECT_EQ(manager.calls[0].startup_id, "");
}

TEST(ShowItems, NoFoldersIsDoneAtOnce) {
  FakeFileManager manager;
  auto outcome = reveal({});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_TRUE(manager.calls.empty());
}

TEST(ShowItems, RefusedFolderIsOpenedWithItsDefaultHandler) {
  FakeFileManager manager;
  manager.refuse = true;
  const fs::path out = g_root / "folder-recorder.out";
  fs::remove(out);
  const fs::path a = g_root / "files" / "a";
  auto outcome = reveal({{a.string(), {(a / "1.txt").string()}}});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome) << outcome->error().message;
  EXPECT_EQ(manager.calls.size(), 1u);
  ASSERT_TRUE(pump_until([&] { return fs::exists(out); }))
      << "the folder's default handler was not started";
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  // GIO hands a local folder to the handler as its path or as its URI.
  EXPECT_TRUE(text.str() == a.string() || text.str() == uri_of(a)) << text.str();
}

}  // namespace
}  // namespace zk::host

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/zk-show-items-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  const fs::path root = pattern;
  zk::host::g_root = root;
  for (const char* sub : {"data/applications", "config", "cache", "sysdata", "sysconfig", "runtime",
                          "files/a/sub", "files/b c"}) {
    fs::create_directories(root / sub);
  }
  fs::permissions(root / "runtime", fs::perms::owner_all);
  // A recorder as the default handler of folders, in the private XDG folders.
  const fs::path recorder = root / "folder-recorder";
  std::ofstream(recorder)
      << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n";
  fs::permissions(recorder, fs::perms::owner_all);
  std::ofstream(root / "data/applications/zk-folder-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Folders\nExec=" << recorder.string()
      << " %u\nMimeType=inode/directory;\n";
  std::ofstream(root / "config/mimeapps.list")
      << "[Default Applications]\ninode/directory=zk-folder-recorder.desktop\n";
  // Before any GLib call: GLib reads these once.
  ::setenv("HOME", pattern, 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "sysdata").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  testing::InitGoogleTest(&argc, argv);
  // A private session bus for the whole run; g_test_dbus_up points the session bus at it.
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  const int result = RUN_ALL_TESTS();
  g_test_dbus_down(bus);
  g_object_unref(bus);
  std::error_code ec;
  fs::remove_all(root, ec);
  return result;
}
