/*
 * Downloads over https with WinHTTP without blocking the caller, runs one delayed task, and starts
 * the installer. Each GET runs on a detached thread, which calls the start and chunk handlers
 * itself and then posts the outcome to a message-only window. That window belongs to the thread
 * that created the transport, so the end handler and the delayed task run there, and only while
 * that thread dispatches messages. The session, the trusted certificate and the stop flag sit in a
 * shared record that running requests keep alive after the transport is gone.
 */
#include "updates_win32.hpp"

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "win32.hpp"

namespace zk::host {
namespace {

// Messages from WM_APP up are free for an application's own use. This one carries an Ended in its
// LPARAM, and whoever receives it must free it.
constexpr UINT kEnded = WM_APP + 3;
constexpr UINT kIdle = WM_APP + 4;
// With a single id, setting the timer again replaces the earlier one.
constexpr UINT_PTR kTimer = 1;
// The limit applies separately to resolving, connecting, sending and receiving, so a whole
// download may take longer than a minute.
constexpr int kTimeoutMilliseconds = 60'000;
constexpr DWORD kChunk = DWORD{64} * 1024;
// SetTimer's longest wait is a little under 25 days; longer waits are made of several.
constexpr std::uint64_t kLongestTimer = std::uint64_t{24} * 24 * 3600 * 1000;

struct InternetTraits {
  using Value = HINTERNET;
  static Value empty() { return nullptr; }
  static void free(Value handle) { ::WinHttpCloseHandle(handle); }
};
using UniqueInternet = win32::Owner<InternetTraits>;

// What a request's thread shares with the transport; it outlives the transport while a
// request still runs.
struct Shared {
  // The requests share this one session; each opens its own connection and request handle under
  // it.
  UniqueInternet session;
  std::wstring trusted_host;              // development variants only
  // Filled together with the host, or not at all; when empty, no host gets the development
  // treatment.
  std::vector<BYTE> trusted_certificate;  // DER
  // Set on the transport's thread and read by the request threads between pieces, hence atomic.
  std::atomic<bool> closed{false};
};

// A request's end, carried to the transport's thread.
struct Ended {
  std::function<void(Result<void>)> end;
  Result<void> outcome;
};

// Must be called right after the failing function, before another call can replace the thread's
// last error.
std::string failure_text(const std::string& what) {
  return what + ": " + win32::error_text(::GetLastError());
}

std::optional<std::uint64_t> number_at(std::wstring_view text) {
  std::string digits;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    digits.push_back(static_cast<char>(c));
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// The first query is expected to fail and only reports the size in bytes; any error other than a
// short buffer, an absent header included, gives nothing.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  // On success the size no longer counts the terminator, so this cuts it off the text.
  value.resize(size / sizeof(wchar_t));
  return value;
}

// A header that is absent or not understood leaves its field unset, and a status that cannot be
// read leaves the field's default; judging the answer is left to the start handler.
update::ResponseStart response_start(HINTERNET request) {
  update::ResponseStart start;
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
    start.status = status;
  }
  if (auto length = header(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
    start.content_length = number_at(*length);
  }
  // "bytes 100-199/200": the first byte is the one after "bytes ".
  if (auto range = header(request, WINHTTP_QUERY_CONTENT_RANGE)) {
    constexpr std::wstring_view kUnit = L"bytes ";
    if (range->starts_with(kUnit)) start.range_start = number_at(range->substr(kUnit.size()));
  }
  return start;
}

// Compares without regard to letter case, since host names do not depend on it, and without the
// rules of the user's language.
bool same_host(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The development certificate is the server's own, byte for byte.
bool is_trusted_certificate(HINTERNET request, const std::vector<BYTE>& trusted) {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof(certificate);
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
      certificate == nullptr) {
    return false;
  }
  // The sizes are compared first, which keeps the byte comparison within the server's certificate.
  // The context is ours to free once the query succeeds, so the result is stored before that.
  const bool same = certificate->cbCertEncoded == trusted.size() &&
                    std::equal(trusted.begin(), trusted.end(), certificate->pbCertEncoded);
  ::CertFreeCertificateContext(certificate);
  return same;
}

// One GET, start to end, on the request's own thread.
Result<void> run_get(Shared& shared, const std::string& url,
                     const std::optional<std::string>& range,
                     update::Transport::Handlers& handlers) {
  // The start handler runs once, then the chunk handler for each piece in order; an error from
  // either ends the request and becomes its outcome. The end handler is not called here.
  auto wide = win32::to_wide(url);
  if (!wide) return fail(url + " is not a URL");
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer asks for a pointer into the URL's own text. The parts are
  // therefore not terminated, must be copied by length, and are valid only while the wide text
  // lives.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide->c_str(), 0, 0, &parts)) return fail(url + " is not a URL");
  // Every address comes from the configuration or the signed manifest, which allow https only.
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail(url + " is not an https address");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query string is reported apart from the path and has to be joined again: "/a" and "?b=1"
  // become "/a?b=1".
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";

  // The request is declared after the connection and so closes before it, on the early returns
  // too.
  UniqueInternet connection(::WinHttpConnect(shared.session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail(failure_text(url));
  UniqueInternet request(::WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              WINHTTP_FLAG_SECURE));
  if (!request) return fail(failure_text(url));
  // With redirects off, a 3xx answer reaches the start handler as it is, and the request cannot be
  // led to an address that was not checked above.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                     sizeof(no_redirects));
  // Both conditions are needed: other hosts keep the system's full certificate check even when a
  // development certificate is configured.
  const bool development =
      !shared.trusted_certificate.empty() && same_host(host, shared.trusted_host);
  if (development) {
    // Its certificate is not the system's to judge; it is compared with ours below, before
    // any byte of the answer is read.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
  }
  std::wstring headers;
  if (range) {
    auto value = win32::to_wide(*range);
    if (!value) return fail("the range is not valid");
    headers = L"Range: " + *value;
  }
  // A header length of -1 lets WinHTTP measure the terminated text itself.
  if (!::WinHttpSendRequest(
          request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return fail(failure_text(url));
  }
  // The certificate is available once the request has been sent, because the TLS handshake is done
  // by then.
  if (development && !is_trusted_certificate(request.get(), shared.trusted_certificate)) {
    return fail(url + ": the server's certificate is not the development certificate");
  }
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) return fail(failure_text(url));

  const update::ResponseStart start = response_start(request.get());
  if (auto ok = handlers.start(start); !ok) return ok;
  // The buffer is reused for every piece, so a chunk handler must copy whatever it wants to keep.
  std::vector<std::uint8_t> buffer(kChunk);
  std::uint64_t received = 0;
  for (;;) {
    // The flag is looked at only between reads; a read that is waiting for data first has to
    // return or time out.
    if (shared.closed) return fail("stopped");
    DWORD read = 0;
    if (!::WinHttpReadData(request.get(), buffer.data(), kChunk, &read)) {
      return fail(failure_text(url));
    }
    if (read == 0) break;
    received += read;
    if (auto ok = handlers.chunk({buffer.data(), read}); !ok) return ok;
  }
  // Reading zero bytes also ends the loop when the answer is cut short, so the count is held
  // against the announced length. If 1000 bytes were announced and 600 came, the request fails.
  // Without a length there is nothing to compare.
  if (start.content_length && received != *start.content_length) {
    return fail(url + ": the connection closed before the whole answer arrived");
  }
  return {};
}

class WinHttpTransport final : public update::Transport {
 public:
  // Must run on the thread that will dispatch messages, since a window's messages go to the thread
  // that created it. The window's pointer to the transport is set only after creation, so the
  // procedure has to accept messages without one.
  static Result<std::unique_ptr<WinHttpTransport>> create(std::shared_ptr<Shared> shared) {
    std::unique_ptr<WinHttpTransport> transport(new WinHttpTransport(std::move(shared)));
    static const wchar_t kClass[] = L"ZelkoraUpdateTransport";
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &WinHttpTransport::procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClass;
    ::RegisterClassExW(&window_class);
    transport->window_.reset(::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                               ::GetModuleHandleW(nullptr), nullptr));
    // The result of registering the class is not examined: for a second transport the class
    // already exists, and a class that is really missing shows up here.
    if (!transport->window_) return fail(failure_text("the update check's window"));
    ::SetWindowLongPtrW(transport->window_.get(), GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(transport.get()));
    return transport;
  }
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;
  ~WinHttpTransport() override {
    // A request still under way stops at its next piece; its end finds no window to go to.
    shared_->closed = true;
    ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  }

  // Returns at once. The start and chunk handlers run on the new thread and may still be called
  // while the transport is being destroyed, so what they use must not depend on it.
  void get(const std::string& url, const std::optional<std::string>& range,
           Handlers handlers) override {
    // Everything is captured by value, and the thread never touches the transport itself.
    std::thread([shared = shared_, window = window_.get(), url, range,
                 handlers = std::move(handlers)]() mutable {
      Result<void> outcome = run_get(*shared, url, range, handlers);
      auto ended = std::make_unique<Ended>(Ended{std::move(handlers.end), std::move(outcome)});
      // Ownership is given up only when the message was accepted; if the window is gone, the
      // outcome and the end handler are freed here without being called.
      if (::PostMessageW(window, kEnded, 0, reinterpret_cast<LPARAM>(ended.get()))) {
        (void)ended.release();  // the window's procedure owns it now
      }
    }).detach();
  }

  // Holds one task at a time: a new call stops the timer and replaces the task still waiting.
  // Negative waits count as zero.
  void after(std::chrono::seconds wait, std::function<void()> task) override {
    ::KillTimer(window_.get(), kTimer);
    task_ = std::move(task);
    remaining_ = static_cast<std::uint64_t>(std::max<std::int64_t>(wait.count(), 0)) * 1000;
    // Even without a wait the task goes through the message queue, so it never runs inside this
    // call.
    if (remaining_ == 0) {
      ::PostMessageW(window_.get(), kIdle, 0, 0);
      return;
    }
    arm();
  }

 private:
  explicit WinHttpTransport(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Takes the next part off the remaining wait. For 30 days, 2,592,000,000 ms, the first timer
  // runs 2,073,600,000 ms and the second the last 518,400,000.
  void arm() {
    const std::uint64_t now = std::min(remaining_, kLongestTimer);
    remaining_ -= now;
    ::SetTimer(window_.get(), kTimer, static_cast<UINT>(now), nullptr);
  }

  void run_task() {
    if (!task_) return;
    // The task is moved out before it runs, so it can call after() to plan the next one without
    // having that cleared. Nothing of the transport is used once it returns.
    auto task = std::move(task_);
    task_ = nullptr;
    task();
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<WinHttpTransport*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
      case kEnded: {
        // Ownership is taken before the transport is looked up, so the record is freed even when
        // there is no one left to tell.
        std::unique_ptr<Ended> ended(reinterpret_cast<Ended*>(l));
        if (self) ended->end(std::move(ended->outcome));
        return 0;
      }
      case kIdle:
        if (self) self->run_task();
        return 0;
      case WM_TIMER:
        if (!self || w != kTimer) break;
        ::KillTimer(hwnd, kTimer);
        // Timers repeat until stopped, so the old one is ended first; then either the next part of
        // a long wait begins or the task is due.
        if (self->remaining_ > 0) {
          self->arm();
        } else {
          self->run_task();
        }
        return 0;
      default:
        break;
    }
    return ::DefWindowProcW(hwnd, message, w, l);
  }

  std::shared_ptr<Shared> shared_;
  win32::UniqueWindow window_;
  std::function<void()> task_;
  std::uint64_t remaining_ = 0;  // milliseconds after the armed timer
};

// Decodes twice, first for the size alone and then into the buffer. The text must have the BEGIN
// and END lines of PEM.
Result<std::vector<BYTE>> certificate_der(const std::string& pem) {
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr) ||
      size == 0) {
    return fail("invalid development certificate");
  }
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr)) {
    return fail("invalid development certificate");
  }
  der.resize(size);
  return der;
}

}  // namespace

// Call it on the thread that runs the message loop. A trusted host without a certificate, or the
// reverse, is ignored, and then the system's checks apply to every host.
Result<std::unique_ptr<update::Transport>> make_winhttp_transport(
    const std::string& agent_version, const std::optional<std::string>& trusted_host,
    const std::optional<std::string>& trusted_pem) {
  auto shared = std::make_shared<Shared>();
  if (trusted_host && trusted_pem) {
    auto der = certificate_der(*trusted_pem);
    if (!der) return std::unexpected(der.error());
    auto host = win32::to_wide(*trusted_host);
    if (!host) return std::unexpected(host.error());
    shared->trusted_certificate = std::move(*der);
    shared->trusted_host = std::move(*host);
  }
  auto agent = win32::to_wide("ZelkoraMerchant/" + agent_version);
  if (!agent) return std::unexpected(agent.error());
  // The system's proxy settings (automatic discovery included) where the system offers them.
  shared->session.reset(::WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  // Where automatic proxy access is refused, the default proxy setting gets one try before the
  // whole call fails.
  if (!shared->session) {
    shared->session.reset(::WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!shared->session) return fail(failure_text("the update check's HTTP session"));
  ::WinHttpSetTimeouts(shared->session.get(), kTimeoutMilliseconds, kTimeoutMilliseconds,
                       kTimeoutMilliseconds, kTimeoutMilliseconds);
  auto transport = WinHttpTransport::create(std::move(shared));
  if (!transport) return std::unexpected(transport.error());
  return std::unique_ptr<update::Transport>(std::move(*transport));
}

// Success means only that the installer was started; its result is not waited for.
Result<void> start_update_installer(const std::filesystem::path& installer, bool start_after) {
  std::wstring command = win32::quote_argument(installer.wstring()) + L" /S /update";
  if (!start_after) command += L" /nostart";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  // The executable is also named separately, which spares Windows from working it out of the
  // command line.
  if (!::CreateProcessW(installer.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    return fail(failure_text("starting the installer " + installer.string()));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

}  // namespace zk::host
