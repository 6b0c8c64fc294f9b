// The reference for the bridge benchmark: a bare WebKitGTK window whose page comes from one
// custom scheme ("benchpage", every path answers the page file) and calls another
// ("benchreply") whose handler answers at once what the shell's bridge answers for the
// version command: the same JSON body, content type and reply headers (the caller's origin
// for CORS, the exposed reply-state header and its "ok"). Both schemes are registered as
// secure, as the shell registers its own.
//
// usage: bare_scheme <page file> <page url> <trusted host> <certificate PEM file>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "bare_window.hpp"

namespace glib = zk::host::glib;

namespace {

void answer(WebKitURISchemeRequest* request, GBytes* body, const char* content_type,
            const char* allow_origin) {
  auto stream = glib::Object<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
  auto response = glib::Object<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  if (allow_origin) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", allow_origin);
    soup_message_headers_replace(headers, "Access-Control-Expose-Headers", "Zk-Response");
    soup_message_headers_replace(headers, "Zk-Response", "ok");
    soup_message_headers_replace(headers, "Content-Type", content_type);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_page(WebKitURISchemeRequest* request, gpointer page) {
  answer(request, static_cast<GBytes*>(page), "text/html; charset=utf-8", nullptr);
}

void serve_reply(WebKitURISchemeRequest* request, gpointer reply) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  answer(request, static_cast<GBytes*>(reply), "application/json", origin ? origin : "*");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: bare_scheme <page file> <page url> <trusted host> <certificate PEM>\n",
               stderr);
    return 2;
  }
  gtk_init(nullptr, nullptr);

  auto page = zk::bench::read_page(argv[1]);
  if (!page) return 1;
  auto reply = glib::Bytes::adopt(g_bytes_new_static("\"1.0.2\"", 7));

  auto context = glib::Object<WebKitWebContext>::adopt(webkit_web_context_new());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  for (const char* scheme : {"benchpage", "benchreply"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context.get(), "benchpage", serve_page, page.get(),
                                         nullptr);
  webkit_web_context_register_uri_scheme(context.get(), "benchreply", serve_reply, reply.get(),
                                         nullptr);

  if (!zk::bench::trust_certificate(context.get(), argv[4], argv[3])) return 1;
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get()));
  return zk::bench::show_and_run(view, "Bare WebKit scheme", argv[2]);
}
