#pragma once
// What the window says when the dashboard cannot be shown, for every backend: the kinds of
// failure, their words (title, message, button) and their short reason for the error stream,
// the one stderr line that begins a series of failures, when a failed load is tried again, and
// the notice page itself (host/assets/window-notice.html, filled in and escaped). A backend
// maps its engine's errors to these kinds and shows the page from the application's local
// origin; it never words a failure itself.

#include <chrono>
#include <string>
#include <string_view>

namespace zk::host::notices {

// Why a top-level load of the dashboard brought no page.
enum class LoadFailure {
  kAddressNotFound,   // the name does not resolve
  kUnreachable,       // refused, or no route to the host or the network
  kTimedOut,          // the engine gave up waiting for the server
  kConnectionCutOff,  // closed or reset before the answer was complete
  kOther,             // any other failure of the load
  kNoAnswerInTime,    // no document within the window's load limit
  kServerError,       // the server answered 500, 502, 503 or 504
  kCertificate,       // the server's certificate is not trusted
};

// How a failure came about: its kind and what the engine said of it.
struct Failed {
  LoadFailure kind = LoadFailure::kOther;
  std::string detail;                 // the engine's words (address not found, …), if any
  int status = 0;                     // kServerError: the server's status
  std::chrono::milliseconds limit{};  // kNoAnswerInTime: the load limit that passed
};

// Why the page's process stopped for good (it failed again too soon after a reload).
enum class PageStop { kCrashed, kOverMemoryLimit, kStopped, kUnresponsive };

// What the notice says.
struct Notice {
  std::string title;
  std::string message;
  std::string action_label;  // the button's text; the button goes to the notice's address
};

// The server answers that the window replaces with its failed-load notice.
bool is_server_error(int status);

Notice failed_load_notice(const Failed& failure);
// The reason in short, as the stderr line names it.
std::string failure_reason(const Failed& failure);
// Whether the window tries the load again by itself (never past a refused certificate).
bool tried_again_by_itself(LoadFailure kind);

Notice stopped_notice(PageStop why);
// A navigation refused because the part that keeps the window on the dashboard is not running.
Notice unguarded_notice();

// `uri` without its query and fragment, which may carry a token.
std::string without_query(std::string_view uri);
// The line written to stderr when a series of failures begins (with its newline).
std::string failure_line(std::string_view uri, std::string_view reason);
// Writes failure_line to stderr at once.
void report_failure(std::string_view uri, std::string_view reason);

// The notice page: `notice` and `address` escaped into the window's notice page. Its button
// goes to `address` when that is an http(s) address, else nowhere.
std::string notice_page(const Notice& notice, std::string_view address);

// The attempts of one series of failed loads: the first is tried again after 2 s, each later
// one after twice the time before, never later than 30 s. A page that arrives ends the series.
class RetrySeries {
 public:
  static constexpr std::chrono::seconds kFirst{2};
  static constexpr std::chrono::seconds kLongest{30};

  // Counts a failed load; true when it begins a series (the one that is reported).
  bool failed() { return failures_++ == 0; }
  // The wait before the next attempt, after the failures counted so far (at least one).
  std::chrono::seconds delay() const;
  void page_arrived() { failures_ = 0; }
  unsigned failures() const { return failures_; }

 private:
  unsigned failures_ = 0;
};

}  // namespace zk::host::notices
