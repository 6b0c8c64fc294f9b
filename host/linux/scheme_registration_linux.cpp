// Custom scheme registration on Linux: a desktop entry "<identifier>.desktop" in the user's
// applications folder declares the schemes as "x-scheme-handler/<scheme>" types, and GIO
// records it as the user's default handler of each (mimeapps.list), so that opening a link
// of the scheme starts the running executable with the link as its one argument. A program
// installed by its package has that entry among the system's applications already: it only
// becomes the user's default handler, so the desktop lists one entry for the program.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "desktop_entry.hpp"
#include "desktop_services.hpp"
#include "glib_owner.hpp"

namespace zk::host::desktop {

namespace {

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

std::string mime_type(std::string_view scheme) { return "x-scheme-handler/" + std::string(scheme); }

Result<std::string> executable_path() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return fail(std::string("the executable's path is unknown: ") + std::strerror(errno));
  if (static_cast<std::size_t>(n) == buffer.size())
    return fail("the executable's path is too long");
  buffer.resize(static_cast<std::size_t>(n));
  // Desktop entries are UTF-8 text; a path that is not cannot be written into one.
  if (!utf8::is_valid(buffer)) return fail("the executable's path is not valid UTF-8");
  return buffer;
}

glib::KeyFile load_key_file(const std::string& path) {
  auto file = glib::KeyFile::adopt(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    return {};
  }
  return file;
}

// The schemes that the entry at `path` declares, in order (none when there is no entry).
std::vector<std::string> declared_schemes(const std::string& path) {
  std::vector<std::string> schemes;
  auto file = load_key_file(path);
  if (!file) return schemes;
  auto types = glib::Strv::adopt(
      g_key_file_get_string_list(file.get(), kGroup, "MimeType", nullptr, nullptr));
  if (!types) return schemes;
  constexpr std::string_view kPrefix = "x-scheme-handler/";
  for (gchar** type = types.get(); *type != nullptr; ++type) {
    std::string_view text(*type);
    if (!text.starts_with(kPrefix)) continue;
    text.remove_prefix(kPrefix.size());
    if (is_valid_scheme_name(text)) schemes.emplace_back(text);
  }
  return schemes;
}

class DesktopEntryRegistrar final : public SchemeRegistrar {
 public:
  explicit DesktopEntryRegistrar(SchemeRegistrarOptions options)
      : options_(std::move(options)), desktop_id_(options_.app_identifier + ".desktop") {}

  Result<void> register_scheme(std::string_view scheme) override {
    if (!is_valid_scheme_name(scheme)) return fail("invalid scheme name");
    auto executable = executable_path();
    if (!executable) return std::unexpected(executable.error());
    std::string handler_entry = entry_path();
    if (auto packaged = packaged_entry(*executable, scheme)) {
      // The installed package's entry already declares the scheme for this program. A user
      // entry of the same name would hide it (and with it the application's menu entry), so
      // none is written and one left by another copy of the program gives up the scheme.
      if (auto removed = remove_from_user_entry(scheme); !removed) return removed;
      handler_entry = std::move(*packaged);
    } else {
      auto schemes = declared_schemes(entry_path());
      if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) {
        schemes.emplace_back(scheme);
      }
      // Rewritten every time, so a moved executable takes its links back at its next start.
      if (auto written = write_entry(*executable, schemes); !written) return written;
    }

    auto info = glib::Object<GDesktopAppInfo>::adopt(
        g_desktop_app_info_new_from_filename(handler_entry.c_str()));
    if (!info) return fail("the desktop entry " + handler_entry + " could not be loaded");
    glib::Error error;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), mime_type(scheme).c_str(),
                                            error.out())) {
      return fail("making " + desktop_id_ + " the handler of " + mime_type(scheme) + ": " +
                  glib::message(error));
    }
    return {};
  }

  // Removes only what this user's registration wrote: the user's desktop entry (or this
  // scheme from it) and the user's default association. An entry of the same name installed
  // system-wide by the package belongs to the package manager: it needs administrator rights,
  // serves every user of the machine and is removed with the package.
  Result<void> unregister_scheme(std::string_view scheme) override {
    if (!is_valid_scheme_name(scheme)) return fail("invalid scheme name");
    if (auto removed = remove_from_user_entry(scheme); !removed) return removed;
    if (user_default_is_ours(scheme)) g_app_info_reset_type_associations(mime_type(scheme).c_str());
    return {};
  }

  Result<bool> is_registered(std::string_view scheme) override {
    if (!is_valid_scheme_name(scheme)) return fail("invalid scheme name");
    auto executable = executable_path();
    if (!executable) return std::unexpected(executable.error());
    auto handler = glib::Object<GAppInfo>::adopt(
        g_app_info_get_default_for_type(mime_type(scheme).c_str(), FALSE));
    if (!handler) return false;
    const char* id = g_app_info_get_id(handler.get());
    if (id == nullptr || desktop_id_ != id || !G_IS_DESKTOP_APP_INFO(handler.get())) return false;
    const char* filename = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(handler.get()));
    if (filename == nullptr) return false;
    if (auto packaged = packaged_entry(*executable, scheme); packaged && *packaged == filename) {
      return true;
    }
    // Read from the file itself: GIO's view of the entry may predate another copy's rewrite.
    auto file = load_key_file(filename);
    if (!file) return false;
    auto exec = glib::Chars::adopt(
        g_key_file_get_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
    return exec && desktop_entry::exec_command(*executable) == exec.get();
  }

 private:
  std::string applications_dir() const {
    return std::string(g_get_user_data_dir()) + "/applications";
  }
  std::string entry_path() const { return applications_dir() + "/" + desktop_id_; }

  // The entry that the package installs for an executable at "<prefix>/bin/<program>":
  // "<prefix>/share/applications/<identifier>.desktop", when it declares `scheme` and the
  // desktop reads that data folder. Found from the executable's own path only, so a copy of
  // the program elsewhere (a build tree) keeps registering itself.
  std::optional<std::string> packaged_entry(const std::string& executable,
                                            std::string_view scheme) const {
    const auto slash = executable.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string_view bin_dir = std::string_view(executable).substr(0, slash);
    if (!bin_dir.ends_with("/bin")) return std::nullopt;
    const std::string data_dir = std::string(bin_dir.substr(0, bin_dir.size() - 4)) + "/share";
    const char* const* dirs = g_get_system_data_dirs();
    bool searched = false;
    for (; *dirs != nullptr && !searched; ++dirs) {
      std::string_view dir(*dirs);
      while (dir.size() > 1 && dir.ends_with('/')) dir.remove_suffix(1);
      searched = dir == data_dir;
    }
    if (!searched) return std::nullopt;
    std::string path = data_dir + "/applications/" + desktop_id_;
    auto schemes = declared_schemes(path);
    if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return std::nullopt;
    return path;
  }

  // Takes `scheme` out of the user's entry; the entry goes when it declares nothing else.
  Result<void> remove_from_user_entry(std::string_view scheme) {
    const std::string path = entry_path();
    auto schemes = declared_schemes(path);
    const auto old_size = schemes.size();
    std::erase(schemes, std::string(scheme));
    if (schemes.empty()) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fail("removing " + path + ": " + std::strerror(errno));
      }
    } else if (schemes.size() != old_size) {
      auto executable = executable_path();
      if (!executable) return std::unexpected(executable.error());
      if (auto written = write_entry(*executable, schemes); !written) return written;
    }
    return {};
  }

  Result<void> write_entry(const std::string& executable, const std::vector<std::string>& schemes) {
    const std::string dir = applications_dir();
    if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
      return fail("creating " + dir + ": " + std::strerror(errno));
    }
    const std::string text =
        desktop_entry::handler_entry(options_.display_name, executable, schemes);
    glib::Error error;
    // Written to a temporary file and renamed over the entry, so no reader sees half of it.
    if (!g_file_set_contents_full(entry_path().c_str(), text.data(),
                                  static_cast<gssize>(text.size()), G_FILE_SET_CONTENTS_CONSISTENT,
                                  0644, error.out())) {
      return fail("writing " + entry_path() + ": " + glib::message(error));
    }
    return {};
  }

  // Whether the user's own mimeapps.list names this entry as the scheme's default handler.
  bool user_default_is_ours(std::string_view scheme) const {
    const std::string path = std::string(g_get_user_config_dir()) + "/mimeapps.list";
    auto file = load_key_file(path);
    if (!file) return false;
    auto ids = glib::Strv::adopt(g_key_file_get_string_list(
        file.get(), "Default Applications", mime_type(scheme).c_str(), nullptr, nullptr));
    if (!ids) return false;
    for (gchar** id = ids.get(); *id != nullptr; ++id) {
      if (desktop_id_ == *id) return true;
    }
    return false;
  }

  SchemeRegistrarOptions options_;
  std::string desktop_id_;
};

}  // namespace

std::unique_ptr<SchemeRegistrar> make_scheme_registrar(SchemeRegistrarOptions options) {
  return std::make_unique<DesktopEntryRegistrar>(std::move(options));
}

}  // namespace zk::host::desktop
