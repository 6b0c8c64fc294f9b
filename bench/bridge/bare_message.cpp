// The reference for the bridge benchmark's message transport: a bare WebKitGTK window whose
// page comes from a custom scheme ("benchpage", every path answers the page file, registered
// secure as the shell registers its own) and posts text of the bridge's shape on a script
// message handler. The handler answers each message at once the way the shell answers one:
// it reads the text, takes the reply id from it and runs a script in the page that calls the
// page's reply function with the document token, the id and the version, by the same engine
// call the shell's GTK backend uses for its replies.
//
// usage: bare_message <page file> <page url> <trusted host> <certificate PEM file>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bare_window.hpp"

namespace glib = zk::host::glib;

namespace {

constexpr const char* kChannel = "benchipc";
// As long as the shell's document tokens (16 random bytes as hex).
constexpr const char* kToken = "\"0123456789abcdef0123456789abcdef\"";

void serve_page(WebKitURISchemeRequest* request, gpointer page) {
  auto* body = static_cast<GBytes*>(page);
  auto stream = glib::Object<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
  webkit_uri_scheme_request_finish(request, stream.get(),
                                   static_cast<gint64>(g_bytes_get_size(body)),
                                   "text/html; charset=utf-8");
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  auto text = glib::Chars::adopt(jsc_value_to_string(value));
  const char* field = std::strstr(text.get(), "\"callback\":");
  if (field == nullptr) return;
  const unsigned long long id = std::strtoull(field + std::strlen("\"callback\":"), nullptr, 10);
  const std::string script =
      std::string("window.__ZK_IPC_REPLY__(") + kToken + "," + std::to_string(id) + ",\"1.0.2\")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: bare_message <page file> <page url> <trusted host> <certificate PEM>\n",
               stderr);
    return 2;
  }
  gtk_init(nullptr, nullptr);

  auto page = zk::bench::read_page(argv[1]);
  if (!page) return 1;

  auto context = glib::Object<WebKitWebContext>::adopt(webkit_web_context_new());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "benchpage");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "benchpage");
  webkit_web_context_register_uri_scheme(context.get(), "benchpage", serve_page, page.get(),
                                         nullptr);

  if (!zk::bench::trust_certificate(context.get(), argv[4], argv[3])) return 1;

  auto content = glib::Object<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler(content.get(), kChannel);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(), nullptr));
  g_signal_connect(content.get(), (std::string("script-message-received::") + kChannel).c_str(),
                   G_CALLBACK(on_message), view);
  return zk::bench::show_and_run(view, "Bare WebKit message", argv[2]);
}
