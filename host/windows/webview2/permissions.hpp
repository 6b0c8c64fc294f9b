#pragma once
// Pages' permission requests, with the choices the Linux window makes: notifications from the
// dashboard page that the window shows are asked for once, with the host's own prompt (the
// engine shows none for them), and the answer is kept in the profile; every other kind (camera,
// microphone, location, clipboard, sensors, ...) and every other requester is refused without
// a prompt.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "engine_abi.hpp"

namespace zk::host::webview2 {

enum class PermissionAnswer {
  kAsk,     // the user decides, once (a notification request of the shown dashboard page)
  kRefuse,  // refused without a prompt
};

// The answer for a request of `kind` from `requester` (the requesting content's address) while
// the window shows `document`; pages of `local_host` are the host's own and never ask.
PermissionAnswer permission_answer(abi::PermissionKind kind, std::string_view requester,
                                   std::string_view document, std::string_view local_host);

// The kept answers to notification prompts, by origin, in `file` (UTF-8 path) of the profile:
// {"notifications": {"<origin>": true|false}}.
std::optional<bool> kept_notification_answer(const std::string& file, const std::string& origin);
void keep_notification_answer(const std::string& file, const std::string& origin, bool allowed);

// Answers the engine's request `args` for the window `owner` showing `document`: refused, or
// (for notifications of the dashboard page) the kept answer, else the user's answer to a
// prompt owned by `owner`, which is then kept in `file`. A prompt closed without an answer
// refuses this time and asks again next time.
void answer_permission_request(abi::PermissionRequestedArgs* args, HWND owner,
                               const std::string& document, const std::string& local_host,
                               const std::string& file);

}  // namespace zk::host::webview2
