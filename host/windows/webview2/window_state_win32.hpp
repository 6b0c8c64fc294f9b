#pragma once
// The window's place kept in the profile (see host/window_placement.hpp), on Windows: the
// desktop's units are the virtual screen's physical pixels, each monitor has its own scale.
#include <windows.h>

#include <string>

#include "host/window_placement.hpp"

namespace zk::host::webview2 {

class KeptWindowState {
 public:
  // Reads the kept state of the window `label` from `file`.
  KeptWindowState(std::string file, std::string label, placement::Size initial,
                  placement::Size minimum);

  // Places `window`, not shown yet, where the kept state says (or `initial`, where the system
  // puts new windows) and shows it, maximized when it was.
  void open(HWND window);
  // The window moved, was resized, maximized or minimized: its state is written once it has
  // stayed so for a moment (a timer of `window`; its WM_TIMER goes to on_timer).
  void changed(HWND window);
  // WM_TIMER; true when it was this one's.
  bool on_timer(HWND window, WPARAM id);
  // The window closes: its state now.
  void closing(HWND window);

 private:
  void observe_and_save(HWND window);

  std::string file_;
  std::string label_;
  placement::Placement opening_;
  placement::Tracker tracker_;
  bool opened_ = false;
};

}  // namespace zk::host::webview2
