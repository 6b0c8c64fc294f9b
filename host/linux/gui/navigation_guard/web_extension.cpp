// The navigation guard's page-process side, loaded by the web engine into every page process
// of the application's web context. Before a request of a top-level document is sent, it
// asks the application over the private channel and cancels the request unless the answer
// lets it go (see kCancelUri for how). Frames and subresources load without a question. Every
// failure cancels: no channel, no answer in time, an answer that is not "allow". It also runs
// the scripts the application sends for a page's top-level document (kRunScriptMessage).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol.hpp"

namespace zk::host::navigation_guard {
namespace {

struct Channel {
  std::string name;  // abstract socket name, without the leading NUL
  std::string key;
  int fd = -1;

  void close_fd() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  bool connect_once() {
    if (fd >= 0) return true;
    int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof address.sun_path) {
      ::close(s);
      return false;
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::send(s, key.data(), key.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(key.size())) {
      ::close(s);
      return false;
    }
    fd = s;
    return true;
  }

  // The application's answer for one URL of a page; false on any failure.
  bool ask(std::uint64_t page_id, std::string_view url) {
    return round_trip(encode_query(page_id, url));
  }

  // Tells the application that this process's guard holds the page; false on any failure.
  bool announce(std::uint64_t page_id) { return round_trip(encode_announcement(page_id)); }

  // Sends one message and reads its one-byte answer: true when it is "allow".
  bool round_trip(const std::string& query) {
    if (query.size() > kMaxMessage) return false;
    // A channel that broke since the last question is opened again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!connect_once()) return false;
      if (::send(fd, query.data(), query.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(query.size())) {
        pollfd p{fd, POLLIN, 0};
        int ready;
        do {
          ready = ::poll(&p, 1, kAnswerTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        char answer = 0;
        if (ready == 1 && ::recv(fd, &answer, 1, 0) == 1) return answer == kAllow;
        // No answer in time, or the application went away: the answer that may still come
        // would belong to this question, so the channel is not used again.
        close_fd();
        return false;
      }
      close_fd();
    }
    return false;
  }
};

Channel* g_channel = nullptr;

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
  const char* request_uri = webkit_uri_request_get_uri(request);
  const char* page_uri = webkit_web_page_get_uri(page);
  RequestFacts facts;
  facts.request_uri = request_uri ? request_uri : "";
  facts.page_uri = page_uri ? page_uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    if (const char* dest = soup_message_headers_get_one(headers, "Sec-Fetch-Dest")) {
      facts.fetch_dest = dest;
    }
  }
  const char* redirected_from =
      redirected_response ? webkit_uri_response_get_uri(redirected_response) : nullptr;
  if (redirected_response) facts.redirected_from = redirected_from ? redirected_from : "";
  if (!is_top_level_document(facts)) return FALSE;
  const bool allowed =
      g_channel && g_channel->ask(webkit_web_page_get_id(page), decision_url(facts));
  if (!allowed) webkit_uri_request_set_uri(request, std::string(kCancelUri).c_str());
  return FALSE;
}

// Runs a script the application sent for the page's top-level document; other messages are
// left to whoever else may take them.
gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::string_view(name) != kRunScriptMessage) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return TRUE;
  gsize length = 0;
  const char* source = g_variant_get_string(parameters, &length);
  // The page's main frame: the engine marks the call deprecated (it plans pages whose frames
  // live in other processes) but offers nothing else for the top-level document yet.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!frame) return TRUE;
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (!context) return TRUE;
  if (JSCValue* result = jsc_context_evaluate(context, source, static_cast<gssize>(length))) {
    g_object_unref(result);
  }
  // A script that threw leaves nothing behind for the page to find.
  jsc_context_clear_exception(context);
  g_object_unref(context);
  return TRUE;
}

}  // namespace
}  // namespace zk::host::navigation_guard

extern "C" __attribute__((visibility("default"))) void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                               const GVariant* user_data) {
  using namespace zk::host::navigation_guard;
  auto* data = const_cast<GVariant*>(user_data);
  // Without its set-up data the guard still cancels every top-level request.
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("(ss)"))) {
    const char* name = nullptr;
    const char* key = nullptr;
    g_variant_get(data, "(&s&s)", &name, &key);
    g_channel = new Channel{name, key};
  }
  g_signal_connect(extension, "page-created",
                   G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "send-request", G_CALLBACK(&on_send_request), nullptr);
                     g_signal_connect(page, "user-message-received", G_CALLBACK(&on_user_message),
                                      nullptr);
                     // The application lets the page navigate only once it knows that the
                     // page's requests are held back here.
                     if (g_channel) g_channel->announce(webkit_web_page_get_id(page));
                   }),
                   nullptr);
}
