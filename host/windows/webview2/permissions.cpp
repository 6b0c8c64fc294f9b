/*
 * Decides a page's permission request in stages: permission_answer refuses by kind and address
 * without touching the disk, then the kept answer for the origin is used, and only without one is
 * the user asked. Kept answers share one JSON file, which is read afresh for each lookup and
 * rewritten whole for each new answer. An unanswered prompt refuses the request but writes
 * nothing.
 */
#include "permissions.hpp"

#include <commctrl.h>

#include <nlohmann/json.hpp>

#include "base/url.hpp"
#include "com_object.hpp"
#include "host/profile_file.hpp"
#include "task_dialog.hpp"
#include "win32.hpp"

namespace zk::host::webview2 {

namespace {

// The buttons of the notification prompt.
constexpr int kAllowButton = 100;
constexpr int kBlockButton = 101;
// A kept-answers file is small: a large one is not ours, and is not read whole.
constexpr std::size_t kLargestFile = 65536;

// The origin of a web page's address ("https://host[:port]"), or empty for anything else.
std::string web_origin(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http")) return {};
  return parsed->origin();
}

nlohmann::json read_kept(const std::string& file) {
  const auto text = profile_file::read(file, kLargestFile);
  // With exceptions off, broken JSON becomes a discarded value, which is no object, so a missing,
  // broken or misshapen file counts as holding no answers.
  auto kept = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  if (!kept.is_object() || !kept.contains("notifications") || !kept["notifications"].is_object()) {
    return nlohmann::json::object();
  }
  return kept;
}

}  // namespace

PermissionAnswer permission_answer(abi::PermissionKind kind, std::string_view requester,
                                   std::string_view document, std::string_view local_host) {
  if (kind != abi::PermissionKind::kNotifications) return PermissionAnswer::kRefuse;
  // An address that is not http or https gives an empty origin. Two such addresses would compare
  // equal, so emptiness is tested as well.
  const std::string origin = web_origin(requester);
  // Only the page the window shows (not a frame of another site inside it), and only a
  // dashboard page on https: the host's own pages ask for nothing.
  if (origin.empty() || origin != web_origin(document) || !origin.starts_with("https://")) {
    return PermissionAnswer::kRefuse;
  }
  auto parsed = url::parse(document);
  if (!parsed || parsed->hostname() == local_host) return PermissionAnswer::kRefuse;
  return PermissionAnswer::kAsk;
}

std::optional<bool> kept_notification_answer(const std::string& file, const std::string& origin) {
  const auto kept = read_kept(file);
  // read_kept may return an empty object, and operator[] on a const json must not be given a
  // missing key.
  if (!kept.contains("notifications")) return std::nullopt;
  const auto found = kept["notifications"].find(origin);
  // A value that is not a boolean, such as "yes" or 1, counts as no answer, so the user is asked
  // again.
  if (found == kept["notifications"].end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

void keep_notification_answer(const std::string& file, const std::string& origin, bool allowed) {
  // Reads the file again and changes one entry, so answers for other origins and unrelated
  // top-level members survive the rewrite.
  auto kept = read_kept(file);
  if (!kept.contains("notifications")) kept["notifications"] = nlohmann::json::object();
  kept["notifications"][origin] = allowed;
  profile_file::replace(file, kept.dump(2) + "\n");
}

namespace {

// The user's answer: allowed, refused, or nothing when the prompt was closed unanswered.
std::optional<bool> ask_notifications(HWND owner, const std::string& origin) {
  auto task_dialog = task_dialog_function();
  // Without task dialogs the request is refused this time and nothing is kept.
  if (task_dialog == nullptr) return std::nullopt;
  auto parsed = url::parse(origin);
  const std::wstring host =
      win32::to_wide(parsed ? std::string(parsed->hostname()) : origin).value_or(L"");
  const std::wstring question = L"Allow notifications from " + host + L"?";
  const std::wstring detail = host +
                              L" wants to show notifications on your desktop, also while the "
                              L"window is in the background.";
  const TASKDIALOG_BUTTON buttons[] = {{kBlockButton, L"Block"}, {kAllowButton, L"Allow"}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = owner;
  // Lets Esc and the close box work although there is no Cancel button. The dialog then reports
  // IDCANCEL, which matches neither button below and ends as no answer.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = L"Notifications";
  config.pszMainIcon = TD_INFORMATION_ICON;
  // The config only points at question, detail and buttons, so they must live until task_dialog
  // returns.
  config.pszMainInstruction = question.c_str();
  config.pszContent = detail.c_str();
  config.cButtons = 2;
  config.pButtons = buttons;
  // Enter refuses unless the user moves to Allow first.
  config.nDefaultButton = kBlockButton;
  int pressed = 0;
  if (FAILED(task_dialog(&config, &pressed, nullptr, nullptr))) return std::nullopt;
  if (pressed == kAllowButton) return true;
  if (pressed == kBlockButton) return false;
  return std::nullopt;
}

}  // namespace

void answer_permission_request(abi::PermissionRequestedArgs* args, HWND owner,
                               const std::string& document, const std::string& local_host,
                               const std::string& file) {
  abi::PermissionKind kind = abi::PermissionKind::kUnknown;
  LPWSTR uri = nullptr;
  std::string requester;
  // When the address cannot be read, requester stays empty and permission_answer refuses it.
  if (SUCCEEDED(args->get_Uri(&uri))) requester = take_text(uri);
  if (FAILED(args->get_PermissionKind(&kind)) ||
      permission_answer(kind, requester, document, local_host) == PermissionAnswer::kRefuse) {
    args->put_State(abi::PermissionState::kDeny);
    return;
  }
  const std::string origin = web_origin(requester);
  std::optional<bool> allowed = kept_notification_answer(file, origin);
  if (!allowed) {
    allowed = ask_notifications(owner, origin);
    if (allowed) keep_notification_answer(file, origin, *allowed);
  }
  args->put_State(allowed.value_or(false) ? abi::PermissionState::kAllow
                                          : abi::PermissionState::kDeny);
}

}  // namespace zk::host::webview2
