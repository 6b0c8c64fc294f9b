// Whole launches in one Wine prefix: zelkora-merchant.exe as a later launch handing over to a
// running first instance, the registry after a first start, link dispatch through the
// registered command, the stack-overflow report, fatal texts, and OpenTarget's requests to the
// Windows shell.
//
// No web engine runtime exists under Wine, so zelkora-merchant.exe cannot open its window
// here; the first instance is zk_launch_host.exe, a test program built from the same host
// and shell libraries with the same three services and no window (see launch_host.cpp). The
// product itself is started as a later launch, and once without a runtime.
#include <windows.h>

#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process_win32.hpp"
#include "host/platform.hpp"
#include "win32.hpp"
#include "windows_test_config.hpp"

namespace zk::host {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kBound = 30s;  // how long any awaited event may take under Wine

std::wstring this_folder() {
  wchar_t path[MAX_PATH];
  std::wstring self(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
  return self.substr(0, self.find_last_of(L'\\'));
}

std::wstring shell_exe() {
  std::wstring path = kShellExePath;
  if (!path.empty() && path.front() == L'/') path.insert(0, L"Z:");
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}
std::wstring launch_host_exe() { return this_folder() + L"\\zk_launch_host.exe"; }

// A child process whose standard output and error are collected, read as JSON lines.
class Child : public test::ChildProcess {
 public:
  Child(const std::wstring& exe, const std::vector<std::wstring>& args,
        const std::wstring& cwd = L"")
      : ChildProcess(exe, test::quoted_command_line(exe, args), Options::collected(cwd)) {}

  // The first output line (as JSON) for which `match` holds, waiting at most kBound.
  std::optional<json> line_where(const std::function<bool(const json&)>& match) {
    std::optional<json> found;
    wait_for_out(
        [&](const std::string& text) {
          std::istringstream lines(text);
          for (std::string line; std::getline(lines, line);) {
            auto parsed = json::parse(line, nullptr, false);
            if (!parsed.is_discarded() && match(parsed)) {
              found = parsed;
              return true;
            }
          }
          return false;
        },
        kBound);
    return found;
  }
  std::optional<json> line_with(const char* key) {
    return line_where([key](const json& j) { return j.contains(key); });
  }
  std::vector<json> lines_with(const char* key) {
    std::vector<json> found;
    std::istringstream lines(out());
    for (std::string line; std::getline(lines, line);) {
      auto parsed = json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && parsed.contains(key)) found.push_back(parsed);
    }
    return found;
  }
  // The error stream once the process has ended and its pipe is drained.
  std::string final_err() {
    exit_code(std::chrono::milliseconds(kBound));
    finish_output();
    return err();
  }
};

// Stops or resumes every thread of a process (a first instance that no longer answers).
void set_suspended(DWORD process_id, bool suspend) {
  win32::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more;
       more = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID != process_id) continue;
    win32::UniqueHandle thread(::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
    if (!thread) continue;
    if (suspend) {
      ::SuspendThread(thread.get());
    } else {
      ::ResumeThread(thread.get());
    }
  }
}

std::optional<std::wstring> default_value(HKEY root, const std::wstring& path) {
  win32::UniqueKey key;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  wchar_t data[2048];
  DWORD bytes = sizeof data;
  DWORD type = 0;
  if (::RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data),
                         &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  return std::wstring(data, bytes / sizeof(wchar_t) - 1);
}

DWORD value_count(HKEY root, const std::wstring& path) {
  win32::UniqueKey key;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return 0;
  DWORD values = 0;
  ::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                     nullptr, nullptr, nullptr, nullptr);
  return values;
}

constexpr wchar_t kScheme[] = L"Software\\Classes\\zelkora";

class Launches : public testing::Test {
 protected:
  void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kScheme); }
  void TearDown() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kScheme);
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScheme);
  }

  // A first instance that has run its setup step.
  std::unique_ptr<Child> start_first(const std::wstring& exe = launch_host_exe()) {
    auto first = std::make_unique<Child>(exe, std::vector<std::wstring>{});
    EXPECT_TRUE(first->started()) << "could not start " << win32::to_utf8_lossy(exe);
    EXPECT_TRUE(first->line_with("ready"))
        << "the first instance did not finish its setup within the bound; its errors: "
        << first->err();
    return first;
  }
};

TEST_F(Launches, LaterLaunchHandsItsDirectoryAndArgumentsOverAndExitsZero) {
  auto first = start_first();
  const std::wstring cwd = this_folder();
  // "a|b" is one argument here and two after the hand-off; an unpaired surrogate cannot be
  // UTF-8 and arrives as U+FFFD.
  Child later(shell_exe(), {L"a|b", L"", L"x\xD800y"}, cwd);
  ASSERT_TRUE(later.started());
  auto code = later.exit_code(kBound);
  ASSERT_TRUE(code) << "the later launch did not end within the bound";
  EXPECT_EQ(*code, 0u) << later.final_err();
  EXPECT_EQ(later.final_err(), "") << "a hand-off writes nothing";
  auto hand_off = first->line_with("hand_off");
  ASSERT_TRUE(hand_off) << "the first instance received no hand-off";
  const auto& details = (*hand_off)["hand_off"];
  EXPECT_EQ(details["cwd"], win32::to_utf8_lossy(cwd));
  EXPECT_EQ(details["args"],
            json::array({win32::to_utf8_lossy(shell_exe()), "a", "b", "", "x\xEF\xBF\xBDy"}));
  EXPECT_TRUE(first->lines_with("deep_link").empty()) << "a launch without a link routed one";
  // A launch with a link as its one argument: the link reaches the router's event too.
  Child with_link(shell_exe(), {L"zelkora://auth/callback?a=1"});
  ASSERT_EQ(with_link.exit_code(kBound), std::optional<DWORD>(0)) << with_link.final_err();
  auto link = first->line_where([](const json& j) {
    return j.contains("deep_link") &&
           j["deep_link"] == json::array({"zelkora://auth/callback?a=1"});
  });
  EXPECT_TRUE(link) << "the handed-over link did not reach the router";
  EXPECT_FALSE(first->exit_code(0ms)) << "the first instance ended";
}

TEST_F(Launches, RecordsOfOtherKindsAndBadBytesDoNotDisturbTheRunningInstance) {
  auto first = start_first();
  HWND window = ::FindWindowW(L"com.zelkora.merchant-sic", L"com.zelkora.merchant-siw");
  ASSERT_NE(window, nullptr);
  const char other[] = "C:\\|ignored";
  COPYDATASTRUCT record{7, sizeof other, const_cast<char*>(other)};
  EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 1);
  const char bad[] = "C:\\\xFF|p\xC3|\xE2\x82";
  COPYDATASTRUCT launch{1542, sizeof bad, const_cast<char*>(bad)};
  EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&launch)), 1);
  auto hand_off = first->line_with("hand_off");
  ASSERT_TRUE(hand_off);
  EXPECT_EQ((*hand_off)["hand_off"]["cwd"], "C:\\\xEF\xBF\xBD");
  EXPECT_EQ((*hand_off)["hand_off"]["args"], json::array({"p\xEF\xBF\xBD", "\xEF\xBF\xBD"}));
  EXPECT_EQ(first->lines_with("hand_off").size(), 1u) << "the other kind was handled";
}

TEST_F(Launches, HungFirstInstanceEndsTheLaterLaunchWithinTheBoundWithItsLine) {
  auto first = start_first();
  set_suspended(first->id(), true);
  const auto started = std::chrono::steady_clock::now();
  Child later(shell_exe(), {L"zelkora://x"});
  auto code = later.exit_code(kBound);
  const auto waited = std::chrono::steady_clock::now() - started;
  set_suspended(first->id(), false);
  ASSERT_TRUE(code) << "the later launch did not end while the first instance hung";
  EXPECT_NE(*code, 0u);
  EXPECT_LT(waited, 15s) << "the later launch waited far past its 5 s bound";
  const std::string err = later.final_err();
  EXPECT_EQ(err,
            "error while running the Zelkora Merchant desktop app: single-instance: an instance is "
            "already running but did not answer this launch within 5000 ms (" +
                err.substr(err.find('(') + 1));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(first->lines_with("hand_off").empty());
}

TEST_F(Launches, FirstStartRegistersTheSchemeAndACopyElsewhereTakesItOver) {
  {
    auto first = start_first();
    EXPECT_EQ(value_count(HKEY_CURRENT_USER, kScheme), 2u);
    EXPECT_EQ(default_value(HKEY_CURRENT_USER, kScheme), L"URL:com.zelkora.merchant protocol");
    EXPECT_EQ(default_value(HKEY_CURRENT_USER, std::wstring(kScheme) + L"\\DefaultIcon"),
              launch_host_exe() + L",0");
    EXPECT_EQ(default_value(HKEY_CURRENT_USER, std::wstring(kScheme) + L"\\shell\\open\\command"),
              L"\"" + launch_host_exe() + L"\" \"%1\"");
    // A later launch hands over and leaves the registration alone.
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kScheme);
    Child later(shell_exe(), {});
    ASSERT_EQ(later.exit_code(kBound), std::optional<DWORD>(0));
    EXPECT_FALSE(default_value(HKEY_CURRENT_USER, kScheme)) << "a later launch registered";
  }
  // The first instance has ended (terminated); its copy in another folder starts as first.
  const fs::path folder =
      fs::temp_directory_path() / ("zk copy " + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(folder);
  const std::wstring copy = (folder / L"zk_launch_host.exe").wstring();
  ASSERT_TRUE(::CopyFileW(launch_host_exe().c_str(), copy.c_str(), FALSE));
  {
    auto moved = start_first(copy);
    EXPECT_EQ(default_value(HKEY_CURRENT_USER, std::wstring(kScheme) + L"\\shell\\open\\command"),
              L"\"" + copy + L"\" \"%1\"");
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

TEST_F(Launches, RegistryRefusingWritesLeavesStartUpSilent) {
  // A volatile scheme key refuses the lasting sub-keys the registration creates.
  win32::UniqueKey base;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kScheme, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, base.out(), nullptr),
            ERROR_SUCCESS);
  auto first = start_first();
  EXPECT_FALSE(default_value(HKEY_CURRENT_USER, std::wstring(kScheme) + L"\\shell\\open\\command"));
  EXPECT_FALSE(first->exit_code(0ms)) << "start-up stopped";
  EXPECT_EQ(first->err(), "") << "start-up reported the registry failure";
}

// Wine does not merge HKCU\Software\Classes into HKEY_CLASSES_ROOT, so the shell cannot find
// the user's registration there; the test mirrors the tree into HKLM of this test prefix.
TEST_F(Launches, RegisteredCommandStartsALaunchThatHandsTheLinkOver) {
  auto first = start_first();
  const std::wstring command =
      *default_value(HKEY_CURRENT_USER, std::wstring(kScheme) + L"\\shell\\open\\command");
  win32::UniqueKey mirror;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kScheme, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              mirror.out(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegCopyTreeW(HKEY_CURRENT_USER, kScheme, mirror.get()), ERROR_SUCCESS);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.lpFile = L"zelkora://auth/callback?code=42";
  info.nShow = SW_SHOWNORMAL;
  ASSERT_TRUE(::ShellExecuteExW(&info)) << win32::error_text(::GetLastError());
  auto link = first->line_where([](const json& j) {
    return j.contains("deep_link") &&
           j["deep_link"] == json::array({"zelkora://auth/callback?code=42"});
  });
  EXPECT_TRUE(link) << "the link started by the registered command did not reach the router";
}

// ---- the stack-overflow report ----

TEST(StackOverflow, ReportNamesTheThreadAndEndsTheProcess) {
  for (const auto& [mode, name] : std::vector<std::pair<std::wstring, std::string>>{
           {L"", "main"}, {L"worker", "build-context"}}) {
    Child probe(this_folder() + L"\\zk_stack_overflow_probe.exe",
                mode.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{mode});
    auto code = probe.exit_code(kBound);
    ASSERT_TRUE(code) << "the probe did not end";
    EXPECT_NE(*code, 0u);
    EXPECT_EQ(probe.final_err(), "\nthread '" + name + "' has overflowed its stack\n");
  }
}

// ---- OpenTarget ----

// The recorder (zk_open_recorder.exe) appends its arguments to the file named by the
// environment variable ZK_OPEN_RECORD, one JSON line per start.
class OpenTarget : public testing::Test {
 protected:
  void SetUp() override {
    record_ = fs::temp_directory_path() /
              ("zk-open-" + std::to_string(::GetCurrentProcessId()) + ".jsonl");
    fs::remove(record_);
    ::SetEnvironmentVariableW(L"ZK_OPEN_RECORD", record_.wstring().c_str());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(record_, ec);
  }

  std::optional<json> recorded() {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(record_);
      std::string line;
      if (std::getline(in, line)) return json::parse(line, nullptr, false);
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  Result<void> open(const std::string& target, std::optional<std::string> program = {}) {
    std::optional<Result<void>> outcome;
    native_platform().open_target(target, program, [&](Result<void> r) { outcome = std::move(r); });
    // The opening runs on a thread of its own; its outcome arrives as a message of this one.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!outcome && std::chrono::steady_clock::now() < deadline) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
      if (!outcome) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    EXPECT_TRUE(outcome) << "open_target did not complete";
    return outcome ? *outcome : fail("no outcome");
  }

  std::wstring recorder() { return this_folder() + L"\\zk_open_recorder.exe"; }
  // Wine hands URLs to its own browser bridge unless the prefix names another handler.
  void make_recorder_the_browser() {
    win32::UniqueKey command;
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\https\\shell\\open\\command", 0,
                          nullptr, 0, KEY_ALL_ACCESS, nullptr, command.out(), nullptr),
        ERROR_SUCCESS);
    const std::wstring value = L"\"" + recorder() + L"\" \"%1\"";
    ASSERT_EQ(::RegSetValueExW(command.get(), nullptr, 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  fs::path record_;
};

TEST_F(OpenTarget, HttpsUrlGoesToTheRegisteredBrowser) {
  ASSERT_NO_FATAL_FAILURE(make_recorder_the_browser());
  auto opened = open("https://example.com/path?q=1#frag");
  ASSERT_TRUE(opened) << opened.error().message;
  auto line = recorded();
  ASSERT_TRUE(line) << "the registered browser was not started";
  EXPECT_EQ((*line)["args"], json::array({"https://example.com/path?q=1#frag"}));
}

TEST_F(OpenTarget, NamedProgramGetsTheTargetAsOneArgument) {
  const std::string target = "C:\\a b\\\"quoted\" -flag\\";
  auto opened = open(target, win32::to_utf8_lossy(recorder()));
  ASSERT_TRUE(opened) << opened.error().message;
  auto line = recorded();
  ASSERT_TRUE(line) << "the program was not started";
  EXPECT_EQ((*line)["args"], json::array({target}));
}

// ---- the missing web engine runtime ----

// Windows of another process: its top-level windows, and a window's children.
std::vector<HWND> top_level_windows(DWORD process_id) {
  struct Search {
    DWORD process;
    std::vector<HWND> found;
  } search{process_id, {}};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == s->process) s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> child_windows(HWND parent) {
  std::vector<HWND> found;
  ::EnumChildWindows(
      parent,
      [](HWND window, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring window_text(HWND window) {
  wchar_t text[1024];
  return std::wstring(text, static_cast<std::size_t>(::GetWindowTextW(window, text, 1024)));
}

std::wstring class_name(HWND window) {
  wchar_t name[256];
  return std::wstring(name, static_cast<std::size_t>(::GetClassNameW(window, name, 256)));
}

HWND focus_of(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  return ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus
                                                                                : nullptr;
}

// The running processes of the program named `image` (a file name, any case).
std::vector<DWORD> processes_named(const std::wstring& image) {
  std::vector<DWORD> found;
  win32::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (::lstrcmpiW(entry.szExeFile, image.c_str()) == 0) found.push_back(entry.th32ProcessID);
  }
  return found;
}

// A folder is revealed in the Windows shell's file manager: a file manager window of its own
// comes up; nothing is started as a program and nothing reaches the browser.
TEST_F(OpenTarget, AFolderIsRevealedInTheFileManager) {
  ASSERT_NO_FATAL_FAILURE(make_recorder_the_browser());
  const fs::path folder =
      fs::temp_directory_path() / ("zk-reveal-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(folder);
  const auto before = processes_named(L"explorer.exe");
  auto opened = open(win32::to_utf8_lossy(folder.wstring()));
  ASSERT_TRUE(opened) << opened.error().message;
  std::optional<DWORD> manager;
  std::wstring title;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!manager && std::chrono::steady_clock::now() < deadline) {
    for (DWORD id : processes_named(L"explorer.exe")) {
      if (std::find(before.begin(), before.end(), id) != before.end()) continue;
      for (HWND w : top_level_windows(id)) {
        if (!::IsWindowVisible(w)) continue;
        manager = id;
        title = window_text(w);
      }
    }
    if (!manager) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(manager) << "no file manager window came up for " << folder.string();
  win32::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, *manager));
  if (process) ::TerminateProcess(process.get(), 0);
  EXPECT_NE(title.find(folder.filename().wstring()), std::wstring::npos)
      << "the file manager shows \"" << win32::to_utf8_lossy(title) << "\"";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  EXPECT_FALSE(fs::exists(record_)) << "the folder reached the browser";
}

constexpr wchar_t kDownloadUrl[] =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

class MissingRuntime : public OpenTarget {
 protected:
  void SetUp() override {
    OpenTarget::SetUp();
    // No runtime in this prefix: neither the variable nor the installed runtime's entry.
    ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      win32::UniqueKey key;
      if (::RegOpenKeyExW(root, kClientState, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, key.out()) ==
          ERROR_SUCCESS) {
        ::RegDeleteValueW(key.get(), L"EBWebView");
      }
    }
    ASSERT_NO_FATAL_FAILURE(make_recorder_the_browser());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kScheme);
  }
  void TearDown() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kScheme);
    OpenTarget::TearDown();
  }
  static constexpr wchar_t kClientState[] =
      L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
};

TEST_F(MissingRuntime, DialogLinksToTheDownloadPageAndClosingItEndsWithTheErrorLine) {
  auto local = win32::known_folder(FOLDERID_LocalAppData, "local application data");
  ASSERT_TRUE(local);
  const fs::path profile = fs::path(*win32::to_wide(*local)) / L"com.zelkora.merchant";
  std::error_code ec;
  fs::remove_all(profile, ec);
  Child product(shell_exe(), {});
  ASSERT_TRUE(product.started());
  HWND dialog = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!dialog && std::chrono::steady_clock::now() < deadline &&
         !product.exit_code(std::chrono::milliseconds(50))) {
    for (HWND w : top_level_windows(product.id())) {
      if (::IsWindowVisible(w) && window_text(w) == L"Error") dialog = w;
    }
  }
  ASSERT_NE(dialog, nullptr) << "no dialog titled Error appeared; the product's errors: "
                             << product.err();
  EXPECT_EQ(::GetWindow(dialog, GW_OWNER), nullptr) << "the dialog has an owner window";
  HWND link = nullptr;
  HWND ok = nullptr;
  std::string texts;
  for (HWND child : child_windows(dialog)) {
    const std::wstring text = window_text(child);
    texts += win32::to_utf8_lossy(class_name(child) + L": " + text) + "\n";
    if (class_name(child) == L"SysLink") link = child;
    if (text == L"OK") ok = child;
  }
  ASSERT_NE(link, nullptr) << "the dialog has no link; its windows:\n" << texts;
  ASSERT_NE(ok, nullptr) << "the dialog has no OK button; its windows:\n" << texts;
  EXPECT_EQ(window_text(link),
            std::wstring(L"Could not find the WebView2 Runtime.\n\nMake sure it is "
                         L"installed or download it from <A HREF=\"") +
                kDownloadUrl + L"\">" + kDownloadUrl +
                L"</A>\n\nYou may have it installed on another user account, but "
                L"it is not available for this one.");
  // A click on the link: the first point of the link's control where a press moves the focus
  // to it is on the link; the release there opens it.
  RECT area{};
  ::GetClientRect(link, &area);
  bool clicked = false;
  for (LONG y = 1; y < area.bottom && !clicked; y += 3) {
    for (LONG x = 1; x < area.right && !clicked; x += 3) {
      const LPARAM at = MAKELPARAM(x, y);
      ::SendMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, at);
      clicked = focus_of(dialog) == link;
      ::SendMessageW(link, WM_LBUTTONUP, 0, at);
    }
  }
  ASSERT_TRUE(clicked) << "no point of the link's control took the press";
  auto line = recorded();
  ASSERT_TRUE(line) << "the link did not reach the browser";
  EXPECT_EQ((*line)["args"], json::array({win32::to_utf8_lossy(kDownloadUrl)}));
  EXPECT_FALSE(product.exit_code(0ms)) << "the process ended while its dialog was open";
  // Wine 8 closes a task dialog on Return (its default button), not on Escape.
  ::SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(ok), TRUE);
  ::PostMessageW(ok, WM_KEYDOWN, VK_RETURN, 0);
  ::PostMessageW(ok, WM_KEYUP, VK_RETURN, 0);
  auto code = product.exit_code(kBound);
  ASSERT_TRUE(code) << "closing the dialog did not end the process";
  EXPECT_NE(*code, 0u);
  EXPECT_EQ(product.final_err(),
            "Failed to setup app: error encountered during setup hook: runtime error: Could not "
            "find the webview runtime, make sure it is installed\r\n");
  EXPECT_FALSE(fs::exists(profile)) << "a profile folder was made without a runtime";
}

}  // namespace
}  // namespace zk::host
