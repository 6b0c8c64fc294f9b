#pragma once
// Registration of the application's custom URL schemes with the desktop for the current
// user, behind a small interface so that the deep-link service stays portable and testable.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zk::host {

class SchemeRegistrar {
 public:
  virtual ~SchemeRegistrar() = default;
  // Makes the running executable the current user's handler of links of `scheme`.
  virtual Result<void> register_scheme(std::string_view scheme) = 0;
  // Removes the current user's registration of `scheme`.
  virtual Result<void> unregister_scheme(std::string_view scheme) = 0;
  // True when links of `scheme` start the running executable.
  virtual Result<bool> is_registered(std::string_view scheme) = 0;
};

struct SchemeRegistrarOptions {
  std::string app_identifier;  // names the registration
  std::string display_name;    // what the desktop may show for the handler
};

// The platform's registrar for the current user.
std::unique_ptr<SchemeRegistrar> make_scheme_registrar(SchemeRegistrarOptions options);

// A URL scheme name: an ASCII letter, then ASCII letters, digits, "+", "-" or ".". Scheme
// names end up in file names and registry paths, so nothing else is ever registered.
bool is_valid_scheme_name(std::string_view name);

}  // namespace zk::host
