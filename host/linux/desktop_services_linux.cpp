// The host's desktop functions, forwarded to the GUI module's implementations (GIO) when
// they are first used. A later launch that only hands over never loads the module: the
// deep-link service makes its scheme registrar at start, so the registrar reaches the
// module only when it is first asked to do something.
#include <utility>

#include "desktop_services.hpp"
#include "gui_module.hpp"
#include "host/native_parts.hpp"

namespace zk::host::native {

namespace {

Result<const desktop::Services*> services() {
  static const Result<const desktop::Services*> table = []() -> Result<const desktop::Services*> {
    auto entry = gui_module::symbol(desktop::kServicesSymbol);
    if (!entry) return std::unexpected(entry.error());
    using Get = const desktop::Services* (*)();
    return reinterpret_cast<Get>(*entry)();
  }();
  return table;
}

class DeferredRegistrar final : public SchemeRegistrar {
 public:
  explicit DeferredRegistrar(SchemeRegistrarOptions options) : options_(std::move(options)) {}

  Result<void> register_scheme(std::string_view scheme) override {
    auto real = registrar();
    if (!real) return std::unexpected(real.error());
    return (*real)->register_scheme(scheme);
  }
  Result<void> unregister_scheme(std::string_view scheme) override {
    auto real = registrar();
    if (!real) return std::unexpected(real.error());
    return (*real)->unregister_scheme(scheme);
  }
  Result<bool> is_registered(std::string_view scheme) override {
    auto real = registrar();
    if (!real) return std::unexpected(real.error());
    return (*real)->is_registered(scheme);
  }

 private:
  Result<SchemeRegistrar*> registrar() {
    if (!real_) {
      auto table = services();
      if (!table) return std::unexpected(table.error());
      real_ = (*table)->make_registrar(options_);
    }
    return real_.get();
  }

  SchemeRegistrarOptions options_;
  std::unique_ptr<SchemeRegistrar> real_;
};

}  // namespace

void open_target(const std::string& target, const std::optional<std::string>& program,
                 OpenCompletion done) {
  auto table = services();
  if (!table) {
    if (done) done(std::unexpected(table.error()));
    return;
  }
  (*table)->open(target, program, std::move(done));
}

void show_items_in_folders(std::vector<RevealFolder> folders, OpenCompletion done) {
  auto table = services();
  if (!table) {
    if (done) done(std::unexpected(table.error()));
    return;
  }
  (*table)->show_items(std::move(folders), std::move(done));
}

std::unique_ptr<SchemeRegistrar> make_scheme_registrar(SchemeRegistrarOptions options) {
  return std::make_unique<DeferredRegistrar>(std::move(options));
}

}  // namespace zk::host::native
