// Keeps Wine's desktop process alive while the Windows tests run.
//
// Wine starts its desktop (explorer.exe) for the first program that creates a window and
// ends it when the last such program exits, so every test that opens a window would pay
// for a fresh desktop. This program holds one hidden window for the whole test run. It
// prints "ready" once the window exists and ends after the given number of seconds (at
// most; default 3600) or when its window is closed; the test script normally ends it with
// the whole Wine session.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr UINT_PTR kLifetimeTimer = 1;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER && wparam == kLifetimeTimer) {
    ::DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  unsigned long seconds = argc > 1 ? std::wcstoul(argv[1], nullptr, 10) : 3600;
  if (seconds == 0 || seconds > 24 * 3600) seconds = 3600;

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"ZelkoraWineKeepalive";
  if (::RegisterClassW(&window_class) == 0) {
    std::fprintf(stderr, "wine keepalive: RegisterClassW failed (%lu)\n", ::GetLastError());
    return 1;
  }
  // Created but never shown: a hidden top-level window is enough to need the desktop.
  HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 1,
                                  1, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "wine keepalive: CreateWindowExW failed (%lu)\n", ::GetLastError());
    return 1;
  }
  ::SetTimer(window, kLifetimeTimer, static_cast<UINT>(seconds * 1000), nullptr);
  std::printf("ready\n");
  std::fflush(stdout);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}
