/*
 * Produces the texts and the page shown in place of a dashboard that failed to load, was stopped
 * or may not be opened, along with the matching error line and the wait before a retry. A failure
 * is turned into two separate wordings, a notice for the user and a short reason for stderr.
 * notice_page then escapes the notice's texts and puts them into the HTML template. The notices
 * that promise an automatic retry have to agree with tried_again_by_itself, which holds that rule
 * for the load failures.
 */
#include "host/page_notices.hpp"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace zk::host {

namespace scripts {
// The extern is needed because a const at namespace scope would otherwise be private to this
// source.
extern const std::string_view window_notice_html;
}

namespace notices {

namespace {

// Starts with a space because it is appended directly to a finished sentence.
constexpr std::string_view kTriesAgain = " The window tries again by itself.";
constexpr std::string_view kCannotReach = "Can't reach the dashboard";

std::string tries_again(std::string_view message) {
  return std::string(message) + std::string(kTriesAgain);
}

// Covers both kinds of quotes as well as the markup characters, so the result fits element text
// and quoted attributes. Working character by character keeps the ampersands it adds from being
// escaped again.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The template with each of its @NAME@ fields replaced, in one pass: text put in is never read
// again as a field.
std::string fill(std::string_view page,
                 std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::string out;
  out.reserve(page.size() + 512);
  for (std::size_t at = 0; at < page.size();) {
    bool replaced = false;
    if (page[at] == '@') {
      for (const auto& [name, value] : fields) {
        // Names are compared with both their @ signs, so no field can match as the start of a
        // longer one.
        if (page.substr(at).starts_with(name)) {
          out += value;
          at += name.size();
          replaced = true;
          break;
        }
      }
    }
    // An @ that begins no known field is copied as ordinary text.
    if (!replaced) out += page[at++];
  }
  return out;
}

// Drops trailing zeros: 30000 ms gives "30" and 1500 ms gives "1.5".
std::string seconds_text(std::chrono::milliseconds limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(limit.count()) / 1000.0);
  return text;
}

}  // namespace

// Only these four codes count; others such as 501 or 404 do not.
bool is_server_error(int status) {
  return status == 500 || status == 502 || status == 503 || status == 504;
}

// The server error puts its status into the text, while the remaining kinds have fixed wording.
// The certificate notice leaves out the retry sentence, because that failure is not retried
// automatically.
Notice failed_load_notice(const Failed& failure) {
  switch (failure.kind) {
    case LoadFailure::kAddressNotFound:
      return {std::string(kCannotReach),
              tries_again("The dashboard's address could not be found. Check that this computer "
                          "is connected to the internet."),
              "Try again"};
    case LoadFailure::kUnreachable:
      return {std::string(kCannotReach),
              tries_again("The dashboard could not be reached. Check that this computer is "
                          "connected to the internet; if it is, the dashboard may be down for a "
                          "moment."),
              "Try again"};
    case LoadFailure::kTimedOut:
      return {std::string(kCannotReach),
              tries_again("The dashboard took too long to answer. Check the internet connection."),
              "Try again"};
    case LoadFailure::kConnectionCutOff:
      return {std::string(kCannotReach),
              tries_again("The connection to the dashboard was cut off. Check the internet "
                          "connection."),
              "Try again"};
    case LoadFailure::kNoAnswerInTime:
      return {std::string(kCannotReach),
              tries_again("The dashboard took too long to answer. Check the internet connection; "
                          "if it works, the dashboard may be slow for a moment."),
              "Try again"};
    case LoadFailure::kServerError:
      return {std::string(kCannotReach),
              tries_again("The dashboard is not working at the moment (it answered with error " +
                          std::to_string(failure.status) + ")."),
              "Try again"};
    case LoadFailure::kCertificate:
      // The connection cannot be trusted: the only way on is trying again, which checks the
      // certificate again. There is no way to continue to the page.
      return {"This connection is not secure",
              "The dashboard's identity could not be verified, so the connection was stopped to "
              "keep your data safe. Someone may be intercepting the connection, or the network "
              "may be redirecting it (for example a hotel or airport sign-in page).",
              "Try again"};
    // Leaves the switch for the general notice below. With no default label, a compiler can warn
    // when a new kind is not handled.
    case LoadFailure::kOther:
      break;
  }
  return {std::string(kCannotReach),
          tries_again("The dashboard could not be loaded. Check that this computer is connected "
                      "to the internet."),
          "Try again"};
}

// Which members of the failure are read depends on its kind: the limit for a missing answer, the
// status for a server error, nothing for a certificate, and the detail for the others.
std::string failure_reason(const Failed& failure) {
  const std::string detail = failure.detail.empty() ? "no detail" : failure.detail;
  switch (failure.kind) {
    case LoadFailure::kAddressNotFound:
      return "address not found: " + detail;
    case LoadFailure::kUnreachable:
      return "unreachable: " + detail;
    case LoadFailure::kTimedOut:
      return "timed out: " + detail;
    case LoadFailure::kConnectionCutOff:
      return "connection cut off: " + detail;
    case LoadFailure::kNoAnswerInTime:
      return "no answer within " + seconds_text(failure.limit) + " s";
    case LoadFailure::kServerError:
      return "the server answered " + std::to_string(failure.status);
    case LoadFailure::kCertificate:
      return "the certificate is not trusted";
    case LoadFailure::kOther:
      break;
  }
  return "load failed: " + detail;
}

// A certificate failure waits for the user to press the button; a new kind of failure is retried
// unless it is excluded here.
bool tried_again_by_itself(LoadFailure kind) { return kind != LoadFailure::kCertificate; }

// Each wording says "twice in a row", so this notice fits only after a second consecutive stop.
Notice stopped_notice(PageStop why) {
  std::string message;
  switch (why) {
    case PageStop::kOverMemoryLimit:
      message = "The dashboard page used more memory than it may and was stopped twice in a row.";
      break;
    case PageStop::kStopped:
      message = "The dashboard page was stopped twice in a row.";
      break;
    case PageStop::kCrashed:
      message = "The dashboard page stopped unexpectedly twice in a row.";
      break;
    case PageStop::kUnresponsive:
      message = "The dashboard page stopped responding twice in a row.";
      break;
  }
  return {"The dashboard stopped working", std::move(message), "Reload"};
}

Notice unguarded_notice() {
  return {"The dashboard could not be opened safely",
          "The part of Zelkora Merchant that keeps the window on the dashboard is not running, so "
          "no page is loaded. Start the application again; if this keeps happening, reinstall it.",
          "Try again"};
}

std::string without_query(std::string_view uri) {
  return std::string(uri.substr(0, uri.find_first_of("?#")));
}

std::string failure_line(std::string_view uri, std::string_view reason) {
  return "the dashboard page could not be loaded (" + std::string(reason) +
         "): " + without_query(uri) + "\n";
}

// The line is put together first and written in one call, then flushed so it shows even if stderr
// is buffered.
void report_failure(std::string_view uri, std::string_view reason) {
  const std::string line = failure_line(uri, reason);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::string notice_page(const Notice& notice, std::string_view address) {
  // The way back is the address itself, taken only as an http(s) link.
  const bool web = address.starts_with("https://") || address.starts_with("http://");
  // An address that isn't a web link is still shown as text, but the button then gets "#" and
  // leads nowhere. The test is case-sensitive.
  return fill(scripts::window_notice_html,
              {{"@TITLE@", escape(notice.title)},
               {"@MESSAGE@", escape(notice.message)},
               {"@ADDRESS@", escape(address)},
               {"@ACTION_LABEL@", escape(notice.action_label)},
               {"@ACTION_HREF@", escape(web ? address : std::string_view("#"))}});
}

// The wait doubles with each failure: one failure gives kFirst, three give four times kFirst. No
// failures count like one, which also keeps the unsigned subtraction from wrapping. The exponent
// stops at 8, so the factor never exceeds 256 and the shift stays in range however long the series
// runs; kLongest caps the result.
std::chrono::seconds RetrySeries::delay() const {
  const unsigned doublings = std::min(failures_ > 0 ? failures_ - 1 : 0u, 8u);
  return std::min(kFirst * (1u << doublings), kLongest);
}

}  // namespace notices
}  // namespace zk::host
