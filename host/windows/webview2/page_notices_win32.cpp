/*
 * Follows one top-level page load at a time by its navigation id and puts a notice in its place
 * when it fails or takes too long. navigation_starting begins a load, content_loading notes its
 * document, and navigation_completed or the load limit timer settles it; page_navigation_ is 0
 * while none is followed. show stores a notice and navigates to it, and page_for serves it while
 * its path is current. Some failures are loaded again by the retry timer or a network change. The
 * window has to be attached first, since no timer starts without one.
 */
#include "page_notices_win32.hpp"

#include "win32.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace zk::host::webview2 {

namespace {

// The notices' timers of the window (window_state_win32 has 0x5A4B).
constexpr UINT_PTR kLoadLimitTimer = 0x5A4C;
constexpr UINT_PTR kRetryTimer = 0x5A4D;

constexpr char kNoticePath[] = "/zk-notice/";

using notices::LoadFailure;
using Status = abi::WebErrorStatus;

struct StatusFacts {
  Status status;
  LoadFailure kind;
  const char* name;  // the detail of the stderr line
};

// A status without a row here is still a failure: navigation_failure reports it by number. The
// exception is kOperationCanceled, which it sorts out before the lookup.
constexpr StatusFacts kStatuses[] = {
    {Status::kUnknown, LoadFailure::kOther, "unknown error"},
    {Status::kCertificateCommonNameIsIncorrect, LoadFailure::kCertificate,
     "certificate name mismatch"},
    {Status::kCertificateExpired, LoadFailure::kCertificate, "certificate expired"},
    {Status::kClientCertificateContainsErrors, LoadFailure::kCertificate,
     "client certificate contains errors"},
    {Status::kCertificateRevoked, LoadFailure::kCertificate, "certificate revoked"},
    {Status::kCertificateIsInvalid, LoadFailure::kCertificate, "certificate invalid"},
    {Status::kServerUnreachable, LoadFailure::kUnreachable, "server unreachable"},
    {Status::kTimeout, LoadFailure::kTimedOut, "connection timed out"},
    {Status::kErrorHttpInvalidServerResponse, LoadFailure::kOther, "invalid server response"},
    {Status::kConnectionAborted, LoadFailure::kConnectionCutOff, "connection aborted"},
    {Status::kConnectionReset, LoadFailure::kConnectionCutOff, "connection reset"},
    {Status::kDisconnected, LoadFailure::kUnreachable, "internet connection lost"},
    {Status::kCannotConnect, LoadFailure::kUnreachable, "cannot connect"},
    {Status::kHostNameNotResolved, LoadFailure::kAddressNotFound, "host name not resolved"},
    {Status::kRedirectFailed, LoadFailure::kOther, "redirect failed"},
    {Status::kUnexpectedError, LoadFailure::kOther, "unexpected error"},
    {Status::kValidAuthenticationCredentialsRequired, LoadFailure::kOther,
     "authentication required"},
    {Status::kValidProxyAuthenticationRequired, LoadFailure::kOther,
     "proxy authentication required"},
};

}  // namespace

notices::PageStop page_stop(abi::ProcessFailedArgs* args, abi::ProcessFailedKind kind) {
  // Settled by the kind alone, so it also holds on runtimes that cannot give a reason.
  if (kind == abi::ProcessFailedKind::kRenderProcessUnresponsive) {
    return notices::PageStop::kUnresponsive;
  }
  win32::ComPtr<abi::ProcessFailedArgs2> more;
  abi::ProcessFailedReason reason{};
  if (FAILED(args->QueryInterface(abi::ProcessFailedArgs2::iid,
                                  reinterpret_cast<void**>(more.out()))) ||
      !more || FAILED(more->get_Reason(&reason))) {
    return notices::PageStop::kCrashed;  // a runtime that tells no reason
  }
  switch (reason) {
    case abi::ProcessFailedReason::kOutOfMemory:
      return notices::PageStop::kOverMemoryLimit;
    case abi::ProcessFailedReason::kTerminated:
      return notices::PageStop::kStopped;
    case abi::ProcessFailedReason::kUnresponsive:
      return notices::PageStop::kUnresponsive;
    default:
      return notices::PageStop::kCrashed;
  }
}

std::optional<notices::Failed> navigation_failure(bool success, abi::WebErrorStatus status,
                                                  int http_status) {
  notices::Failed failed;
  // Comes before the success test, so a failing server's answer counts as a failure even when the
  // engine calls the navigation a success.
  if (notices::is_server_error(http_status)) {
    failed.kind = LoadFailure::kServerError;
    failed.status = http_status;
    return failed;
  }
  if (success || status == Status::kOperationCanceled) return std::nullopt;
  const auto* facts = std::ranges::find(kStatuses, status, &StatusFacts::status);
  if (facts == std::end(kStatuses)) {
    // Only the detail is set; the kind keeps the default of notices::Failed.
    failed.detail = "web error " + std::to_string(static_cast<int>(status));
    return failed;
  }
  failed.kind = facts->kind;
  failed.detail = facts->name;
  return failed;
}

WindowNotices::WindowNotices(std::string local_origin, std::chrono::milliseconds load_limit,
                             NoticeActions actions)
    : local_origin_(std::move(local_origin)),
      load_limit_(load_limit),
      actions_(std::move(actions)) {}

WindowNotices::~WindowNotices() {
  stop_timer(kLoadLimitTimer);
  stop_timer(kRetryTimer);
}

void WindowNotices::start_timer(UINT_PTR id, std::chrono::milliseconds after) {
  if (!window_) return;
  // A zero or negative delay becomes 1 ms, and the upper bound keeps the cast to UINT from cutting
  // the value. Setting an id that is already running replaces that timer, so its time starts over.
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(after.count(), 1, 0x7FFFFFFF);
  ::SetTimer(window_, id, static_cast<UINT>(ms), nullptr);
}

void WindowNotices::stop_timer(UINT_PTR id) {
  if (window_) ::KillTimer(window_, id);
}

bool WindowNotices::navigation_starting(const std::string& uri, std::uint64_t id, bool redirected) {
  // The flag lets one navigation through per notice, and page_navigation_ stays untouched, so the
  // notice's own end is not taken for that of a page load.
  if (notice_expected_ && !notice_path_.empty() && uri == local_origin_ + notice_path_) {
    notice_expected_ = false;
    notice_navigation_ = id;
    return true;
  }
  // A redirect hop with the followed id only updates requested_, so a whole chain shares one load
  // limit: if load 7 goes from A to B, the timer started for A runs on.
  if (!redirected || id != page_navigation_) {
    page_navigation_ = id;
    page_document_ = false;
    certificate_refused_.clear();
    // A load that brings no document in time is given up: our notice says so.
    start_timer(kLoadLimitTimer, load_limit_);
  }
  requested_ = uri;
  return false;
}

void WindowNotices::navigation_refused() {
  // With the id cleared, the end of the refused navigation is ignored by navigation_completed.
  page_navigation_ = 0;
  stop_timer(kLoadLimitTimer);
}

void WindowNotices::content_loading(std::uint64_t id, bool error_page) {
  if (id == 0 || id != page_navigation_ || error_page) return;
  page_document_ = true;
  stop_timer(kLoadLimitTimer);
}

bool WindowNotices::navigation_completed(std::uint64_t id, bool success, abi::WebErrorStatus status,
                                         int http_status) {
  if (id == 0 || id != page_navigation_) return false;
  page_navigation_ = 0;
  stop_timer(kLoadLimitTimer);
  const bool without_document = !page_document_;
  std::optional<notices::Failed> failed;
  // The refusal counts only if it was for the address of the last hop.
  if (!certificate_refused_.empty() && certificate_refused_ == requested_) {
    failed = notices::Failed{LoadFailure::kCertificate, {}, 0, {}};
  } else if (auto found = navigation_failure(success, status, http_status);
             found && (without_document || found->kind == LoadFailure::kServerError)) {
    failed = std::move(found);
  }
  if (failed) {
    show_failed(requested_, *failed);
  } else if (page_document_) {
    // A page arrived: nothing is tried again any more, and no notice is served.
    page_uri_ = requested_;
    retry_uri_.clear();
    stop_timer(kRetryTimer);
    series_.page_arrived();
    notice_path_.clear();
    notice_page_.clear();
  }
  // A load cancelled before its document shows no notice but still gives true, because success is
  // false.
  return without_document && (failed || !success);
}

void WindowNotices::certificate_refused(const std::string& uri) {
  if (page_navigation_ != 0 && uri == requested_) certificate_refused_ = uri;
}

std::string WindowNotices::page_process_failed() {
  // Clearing the id makes the end that follows the failure go unnoticed. The address is returned
  // only for http and https, and not when it is the page that arrived last.
  if (page_navigation_ == 0 || page_document_) return {};
  page_navigation_ = 0;
  stop_timer(kLoadLimitTimer);
  const bool web = requested_.starts_with("https://") || requested_.starts_with("http://");
  if (!web || requested_ == page_uri_) return {};
  return requested_;
}

void WindowNotices::page_stopped(notices::PageStop why, const std::string& going) {
  show(notices::stopped_notice(why), going.empty() ? page_uri_ : going);
}

void WindowNotices::network_changed() {
  if (retry_uri_.empty()) return;
  stop_timer(kRetryTimer);
  retry();
}

bool WindowNotices::on_timer(UINT_PTR id) {
  // A window timer repeats until it is killed, so each one is stopped first to act once.
  if (id == kRetryTimer) {
    stop_timer(kRetryTimer);
    retry();
    return true;
  }
  if (id != kLoadLimitTimer) return false;
  stop_timer(kLoadLimitTimer);
  // KillTimer leaves a WM_TIMER that is already queued, so this can run after the load has ended.
  if (page_navigation_ == 0) return true;
  // Cleared before stop, so that the end of the stopped load is not handled as a second failure.
  page_navigation_ = 0;
  if (actions_.stop) actions_.stop();
  notices::Failed failed;
  failed.kind = LoadFailure::kNoAnswerInTime;
  failed.limit = load_limit_;
  show_failed(requested_, failed);
  return true;
}

std::optional<std::string> WindowNotices::page_for(const std::string& path) const {
  if (notice_path_.empty() || path != notice_path_) return std::nullopt;
  return notice_page_;
}

void WindowNotices::show(const notices::Notice& notice, const std::string& address) {
  // The counter gives each notice a new path, "/zk-notice/1" and then "/zk-notice/2", and the
  // earlier one is no longer served. Path, page and flag are set before navigate, because
  // navigation_starting and page_for rely on them once it runs.
  notice_path_ = kNoticePath + std::to_string(++notices_shown_);
  notice_page_ = notices::notice_page(notice, address);
  notice_expected_ = true;
  if (actions_.navigate) actions_.navigate(local_origin_ + notice_path_);
}

void WindowNotices::show_failed(const std::string& uri, const notices::Failed& failed) {
  show(notices::failed_load_notice(failed), uri);
  if (!notices::tried_again_by_itself(failed.kind)) {
    // Only the user's "Try again" checks a refused certificate again.
    retry_uri_.clear();
    stop_timer(kRetryTimer);
    notices::report_failure(uri, notices::failure_reason(failed));
    return;
  }
  retry_uri_ = uri;
  // One line when a series of failures begins; the attempts that follow add none.
  if (series_.failed()) notices::report_failure(uri, notices::failure_reason(failed));
  start_timer(kRetryTimer, series_.delay());
}

void WindowNotices::retry() {
  if (retry_uri_.empty()) return;
  // Emptied before navigating, so a timer and a network change close together start one load, not
  // two. If it fails again, show_failed fills it anew.
  const std::string uri = std::exchange(retry_uri_, std::string());
  if (actions_.navigate) actions_.navigate(uri);
}

}  // namespace zk::host::webview2
