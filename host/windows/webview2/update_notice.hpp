#pragma once
// The notice that a verified update is ready: a bar along the top of the window, above the
// page, saying which version is ready, with "Restart to update" and "Later".

#include <windows.h>

#include <string>

namespace zk::host::webview2 {

class UpdateNotice {
 public:
  enum class Choice { kNone, kRestart, kLater };

  UpdateNotice() = default;
  UpdateNotice(const UpdateNotice&) = delete;
  UpdateNotice& operator=(const UpdateNotice&) = delete;
  ~UpdateNotice();

  // Shows the bar in `window` (replacing an earlier one); the window lays it out and gives
  // the page the rest of its client area.
  void show(HWND window, const std::string& version);
  void hide();
  bool shown() const { return window_ != nullptr; }
  // The bar's height in the window's pixels; 0 while hidden.
  int height() const;
  // Places the bar across the top of `client`.
  void layout(const RECT& client) const;
  // A WM_COMMAND of the window: which button of the bar was pressed, if one was.
  Choice on_command(WPARAM w, LPARAM l) const;

 private:
  HWND window_ = nullptr;  // while shown
  HWND text_ = nullptr;
  HWND restart_ = nullptr;
  HWND later_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace zk::host::webview2
