// Test program: acts as the user on the shell's window, from another process.
//
//   zk_press_button <button text>   presses the window's button of that text
//   zk_press_button --close         closes the window (as its close box does)
//
// It waits up to 60 s for the window and the button; when either does not come it says which
// and exits with 1.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr wchar_t kWindowClass[] = L"ZelkoraMerchantWindow";
constexpr auto kBound = std::chrono::seconds(60);

HWND find_button(HWND window, const std::wstring& text) {
  HWND button = nullptr;
  while ((button = ::FindWindowExW(window, button, L"Button", text.c_str())) != nullptr) {
    if (::IsWindowVisible(button)) return button;
  }
  return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zk_press_button <button text> | --close\n");
    return 2;
  }
  const std::wstring what = argv[1];
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  HWND window = nullptr;
  HWND button = nullptr;
  while (std::chrono::steady_clock::now() < deadline) {
    window = ::FindWindowW(kWindowClass, nullptr);
    if (window && what == L"--close") {
      ::PostMessageW(window, WM_CLOSE, 0, 0);
      return 0;
    }
    if (window && (button = find_button(window, what)) != nullptr) {
      // As a click: the button tells its window it was pressed.
      ::SendMessageW(button, BM_CLICK, 0, 0);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "zk_press_button: %s within %lld s\n",
               window ? "the window has no such visible button" : "no shell window appeared",
               static_cast<long long>(kBound.count()));
  return 1;
}
