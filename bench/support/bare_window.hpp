#pragma once
// What the benchmarks' bare WebKitGTK reference programs share: the least a program does to
// trust the test dashboard's certificate, read a page file and show one view in a window.
// Each step reports its own failure on stderr; the callers end with status 1 then.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "glib_owner.hpp"

namespace zk::bench {

namespace glib = zk::host::glib;

// The certificate in `pem_file` trusted for `host` in `context`.
inline bool trust_certificate(WebKitWebContext* context, const char* pem_file, const char* host) {
  glib::Error error;
  auto certificate =
      glib::Object<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(pem_file, error.out()));
  if (!certificate) {
    std::fprintf(stderr, "cannot read the certificate: %s\n", glib::message(error, "?").c_str());
    return false;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host);
  return true;
}

// The whole file at `path`; empty (and a line on stderr) when it cannot be read.
inline glib::Bytes read_page(const char* path) {
  gchar* contents = nullptr;
  gsize length = 0;
  glib::Error error;
  if (!g_file_get_contents(path, &contents, &length, error.out())) {
    std::fprintf(stderr, "cannot read the page: %s\n", glib::message(error).c_str());
    return {};
  }
  return glib::Bytes::adopt(g_bytes_new_take(contents, length));
}

// Puts `view` in a 1200x800 window called `title`, shows it, loads `url` and runs GTK's loop
// until the window is closed.
inline int show_and_run(WebKitWebView* view, const char* title, const char* url) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, url);
  gtk_main();
  return 0;
}

}  // namespace zk::bench
