/*
 * Builds the notice from a static text and two buttons, and reports which button a WM_COMMAND came
 * from without acting on it. window_ doubles as the shown state: show sets it, hide clears it, and
 * layout, height and on_command test it first. After show or hide the window must fit its page
 * again, since the height has changed.
 */
#include "update_notice.hpp"

#include <algorithm>

#include "win32.hpp"
#include "window_frame.hpp"

namespace zk::host::webview2 {
namespace {

// Logical pixels, scaled for the window's monitor.
constexpr int kBarHeight = 40;
constexpr int kMargin = 8;
constexpr int kButtonHeight = 26;
constexpr int kRestartWidth = 140;
constexpr int kLaterWidth = 80;
constexpr int kRestartId = 0x5A01;
constexpr int kLaterId = 0x5A02;

// At 144 DPI a length of 40 becomes 40 * 144 / 96 = 60 pixels.
int scaled(HWND window, int length) {
  return ::MulDiv(length, static_cast<int>(window_dpi(window)), USER_DEFAULT_SCREEN_DPI);
}

// Created without a size, which layout gives it later. For a child window the menu argument
// carries the control's id, which comes back in WM_COMMAND.
HWND child(HWND parent, const wchar_t* kind, const std::wstring& text, DWORD style, int id) {
  return ::CreateWindowExW(0, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           ::GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

UpdateNotice::~UpdateNotice() { hide(); }

void UpdateNotice::show(HWND window, const std::string& version) {
  hide();
  if (!window) return;
  window_ = window;
  // Children of the window itself, over its own background, in the strip the page leaves
  // free; their commands go to the window, which decides.
  const std::wstring text =
      win32::to_wide("Version " + version + " is ready to install").value_or(L"");
  text_ = child(window, L"STATIC", text, SS_LEFT | SS_CENTERIMAGE, 0);
  restart_ = child(window, L"BUTTON", L"Restart to update", BS_PUSHBUTTON | WS_TABSTOP, kRestartId);
  later_ = child(window, L"BUTTON", L"Later", BS_PUSHBUTTON | WS_TABSTOP, kLaterId);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0,
                                   window_dpi(window))) {
    font_ = ::CreateFontIndirectW(&metrics.lfMessageFont);
  }
  for (HWND control : {text_, restart_, later_}) {
    // WM_SETFONT does not hand over ownership, so font_ must live until hide has destroyed the
    // controls.
    if (control && font_) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), 0);
  }
  RECT client{};
  ::GetClientRect(window, &client);
  layout(client);
}

// Can be called again when already hidden, as show and the destructor may do, because each handle
// is cleared once released.
void UpdateNotice::hide() {
  for (HWND* control : {&later_, &restart_, &text_}) {
    if (*control) ::DestroyWindow(*control);
    *control = nullptr;
  }
  if (font_) ::DeleteObject(font_);
  font_ = nullptr;
  window_ = nullptr;
}

int UpdateNotice::height() const { return window_ ? scaled(window_, kBarHeight) : 0; }

void UpdateNotice::layout(const RECT& client) const {
  if (!window_) return;
  const int width = client.right - client.left;
  const int bar = height();
  const int margin = scaled(window_, kMargin);
  const int button = scaled(window_, kButtonHeight);
  const int restart = scaled(window_, kRestartWidth);
  const int later = scaled(window_, kLaterWidth);
  const int top = (bar - button) / 2;
  // Placed from the right: at 96 DPI and a width of 800, Later starts at 800 - 8 - 80 = 712,
  // Restart at 712 - 8 - 140 = 564, and the text gets 564 - 16 = 548. The clamps keep a narrow
  // window from giving negative values.
  const int later_left = std::max(0, width - margin - later);
  const int restart_left = std::max(0, later_left - margin - restart);
  ::MoveWindow(later_, later_left, top, later, button, TRUE);
  ::MoveWindow(restart_, restart_left, top, restart, button, TRUE);
  ::MoveWindow(text_, margin, 0, std::max(0, restart_left - 2 * margin), bar, TRUE);
}

UpdateNotice::Choice UpdateNotice::on_command(WPARAM w, LPARAM l) const {
  // BN_CLICKED is 0, the same high word a menu command has, so the control's handle in l is
  // compared too.
  if (!window_ || HIWORD(w) != BN_CLICKED) return Choice::kNone;
  const auto control = reinterpret_cast<HWND>(l);
  if (control == restart_ && LOWORD(w) == kRestartId) return Choice::kRestart;
  if (control == later_ && LOWORD(w) == kLaterId) return Choice::kLater;
  return Choice::kNone;
}

}  // namespace zk::host::webview2
