// The per-user installer under Wine: a silent install puts the program, its licences, the
// uninstaller, the Start-menu shortcut and the HKCU uninstall entry in place; the installed
// program starts; a silent uninstall takes all of it away again, with the program's link
// registration. Without the WebView2 Runtime the installer says where to get it. The
// program's update run ("/S /update") waits for the running program to quit, installs the
// new version over the old one and starts it; a failed install leaves the old one working.
#include <windows.h>

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process_win32.hpp"
#include "installer_test_config.hpp"
#include "win32.hpp"

namespace zk::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kBound = 60s;  // how long an install, an uninstall or a start may take
constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.zelkora.merchant";
constexpr wchar_t kSchemeKey[] = L"Software\\Classes\\zelkora";
constexpr wchar_t kWebView2Key[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The program's single-instance mutex, held by its running instance.
constexpr wchar_t kInstanceMutex[] = L"com.zelkora.merchant-sim";
constexpr wchar_t kProgramName[] = L"zelkora-merchant.exe";
constexpr wchar_t kInstalledVersion[] = L"1.0.2";

std::wstring windows_path(std::wstring path) {
  if (!path.empty() && path.front() == L'/') path.insert(0, L"Z:");
  for (auto& c : path) c = c == L'/' ? L'\\' : c;
  return path;
}

fs::path known(REFKNOWNFOLDERID id) {
  auto folder = win32::known_folder(id, "test folder");
  EXPECT_TRUE(folder) << (folder ? "" : folder.error().message);
  return folder ? fs::path(*win32::to_wide(*folder)) : fs::path();
}
fs::path install_dir() { return known(FOLDERID_LocalAppData) / "Programs" / "Zelkora Merchant"; }
fs::path shortcut() { return known(FOLDERID_Programs) / "Zelkora Merchant.lnk"; }
// A folder the user chose instead of the default.
fs::path other_install_dir() { return known(FOLDERID_LocalAppData) / "Zelkora Elsewhere"; }
fs::path update_log() { return known(FOLDERID_LocalAppData) / "com.zelkora.merchant-update.log"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The update run's log, written as UTF-16 with a byte-order mark.
std::wstring read_update_log() {
  const std::string bytes = read_file(update_log());
  std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  if (!text.empty() && text.front() == L'\xFEFF') text.erase(0, 1);
  return text;
}

bool key_exists(HKEY root, const wchar_t* path, REGSAM view = 0) {
  win32::UniqueKey key;
  return ::RegOpenKeyExW(root, path, 0, KEY_READ | view, key.out()) == ERROR_SUCCESS;
}

std::optional<std::wstring> string_value(HKEY root, const wchar_t* path, const wchar_t* name) {
  DWORD bytes = 0;
  if (::RegGetValueW(root, path, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, path, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

void set_string(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& value,
                REGSAM view = 0) {
  win32::UniqueKey key;
  ASSERT_EQ(
      ::RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_WRITE | view, nullptr, key.out(), nullptr),
      ERROR_SUCCESS);
  ASSERT_EQ(
      ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
}

// The command line of the installer's programs: their switches (/S) go unquoted.
std::wstring switches_command_line(const std::wstring& exe, const std::vector<std::wstring>& args) {
  std::wstring command = win32::quote_argument(exe);
  for (const auto& arg : args) command += L" " + arg;
  return command;
}

// A started process; ended when the test is done with it.
class Process : public test::ChildProcess {
 public:
  Process(const std::wstring& exe, const std::vector<std::wstring>& args)
      : ChildProcess(exe, switches_command_line(exe, args)) {}
};

// Polls `done` until it holds or kBound passes.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The target of a shell link file.
std::wstring shortcut_target(const fs::path& link) {
  win32::ComScope com;
  win32::ComPtr<IShellLinkW> shell_link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(shell_link.out()))))
    return L"";
  win32::ComPtr<IPersistFile> file;
  if (FAILED(shell_link->QueryInterface(IID_PPV_ARGS(file.out())))) return L"";
  if (FAILED(file->Load(link.c_str(), STGM_READ))) return L"";
  wchar_t target[MAX_PATH] = {};
  if (FAILED(shell_link->GetPath(target, MAX_PATH, nullptr, 0))) return L"";
  return target;
}

// The texts of every window that `process` shows, top-level windows and their controls.
std::vector<std::wstring> window_texts(DWORD process) {
  struct Search {
    DWORD process;
    std::vector<std::wstring> texts;
  } search{process, {}};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* found = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner != found->process || !::IsWindowVisible(window)) return TRUE;
        wchar_t text[1024] = {};
        ::GetWindowTextW(window, text, 1024);
        found->texts.emplace_back(text);
        ::EnumChildWindows(
            window,
            [](HWND child, LPARAM inner) -> BOOL {
              wchar_t child_text[1024] = {};
              ::GetWindowTextW(child, child_text, 1024);
              reinterpret_cast<Search*>(inner)->texts.emplace_back(child_text);
              return TRUE;
            },
            data);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.texts;
}

bool any_text_contains(DWORD process, const std::wstring& needle) {
  for (const auto& text : window_texts(process)) {
    if (text.find(needle) != std::wstring::npos) return true;
  }
  return false;
}

struct RunningProcess {
  DWORD id;
  std::wstring exe_name;
};
// Every process of this Wine session.
std::vector<RunningProcess> running_processes() {
  std::vector<RunningProcess> found;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no process snapshot: " << win32::error_text(::GetLastError());
    return found;
  }
  win32::UniqueHandle owner(snapshot);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry))
    found.push_back({entry.th32ProcessID, entry.szExeFile});
  return found;
}

// The processes of the program, by the name of their executable.
std::vector<DWORD> running_programs() {
  std::vector<DWORD> found;
  for (const auto& process : running_processes()) {
    if (::_wcsicmp(process.exe_name.c_str(), kProgramName) == 0) found.push_back(process.id);
  }
  return found;
}

// The executable a process runs.
fs::path process_image(DWORD id) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return {};
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!::QueryFullProcessImageNameW(process.get(), 0, path, &size)) return {};
  return fs::path(path);
}

void end_running_programs() {
  for (DWORD id : running_programs()) {
    win32::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    if (!process) continue;
    ::TerminateProcess(process.get(), 99);
    ::WaitForSingleObject(process.get(), 10000);
  }
}

// What the test sees of an installation: its version and the contents of its files.
struct InstalledState {
  std::optional<std::wstring> version;
  std::string program;
  std::string licences;
  std::string uninstaller;
  bool operator==(const InstalledState&) const = default;
};
InstalledState installed_state() {
  const fs::path dir = install_dir();
  return {string_value(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion"),
          read_file(dir / kProgramName), read_file(dir / "licenses.txt"),
          read_file(dir / "uninstall.exe")};
}

// The program's single-instance mutex, held by this test as a running program holds it.
class HeldInstanceMutex {
 public:
  HeldInstanceMutex() : mutex_(::CreateMutexW(nullptr, TRUE, kInstanceMutex)) {
    EXPECT_TRUE(mutex_) << "could not create the instance mutex: "
                        << win32::error_text(::GetLastError());
  }
  ~HeldInstanceMutex() { release(); }
  HeldInstanceMutex(const HeldInstanceMutex&) = delete;
  HeldInstanceMutex& operator=(const HeldInstanceMutex&) = delete;
  void release() {
    if (!mutex_) return;
    ::ReleaseMutex(mutex_.get());
    mutex_.reset();
  }

 private:
  win32::UniqueHandle mutex_;
};

// Hides the WebView2 Runtime's registration (or makes one up) for one test, as the machine
// of a user without (or with) the runtime has it, and puts back what was there.
class RuntimeRegistration {
 public:
  explicit RuntimeRegistration(std::optional<std::wstring> folder) {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      saved_.push_back(read(root));
      remove(root);
    }
    if (folder) set_string(HKEY_CURRENT_USER, kWebView2Key, L"EBWebView", *folder, kView);
  }
  ~RuntimeRegistration() {
    std::size_t i = 0;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      remove(root);
      if (saved_[i]) set_string(root, kWebView2Key, L"EBWebView", *saved_[i], kView);
      ++i;
    }
  }

 private:
  static constexpr REGSAM kView = KEY_WOW64_32KEY;
  static std::optional<std::wstring> read(HKEY root) {
    win32::UniqueKey key;
    if (::RegOpenKeyExW(root, kWebView2Key, 0, KEY_READ | kView, key.out()) != ERROR_SUCCESS)
      return std::nullopt;
    wchar_t value[MAX_PATH] = {};
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    if (::RegGetValueW(key.get(), nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, value, &bytes) !=
        ERROR_SUCCESS)
      return std::nullopt;
    return std::wstring(value);
  }
  static void remove(HKEY root) {
    win32::UniqueKey key;
    if (::RegOpenKeyExW(root, kWebView2Key, 0, KEY_SET_VALUE | kView, key.out()) == ERROR_SUCCESS)
      ::RegDeleteValueW(key.get(), L"EBWebView");
  }
  std::vector<std::optional<std::wstring>> saved_;
};

class InstallerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fs::exists(install_dir())) << "an earlier installation is still there";
    ASSERT_FALSE(key_exists(HKEY_CURRENT_USER, kUninstallKey));
    ASSERT_FALSE(fs::exists(other_install_dir()));
    ASSERT_TRUE(running_programs().empty()) << "the program still runs from an earlier test";
    std::error_code ignored;
    fs::remove(update_log(), ignored);
    // The program the installer starts runs without the engine, as under Wine it must.
    ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  }
  void TearDown() override {
    // Whatever a failed test left: the programs it started, the uninstaller, then by hand.
    end_running_programs();
    const fs::path uninstaller = install_dir() / "uninstall.exe";
    if (fs::exists(uninstaller)) {
      Process uninstall(uninstaller.wstring(), {L"/S"});
      eventually([] { return !fs::exists(install_dir()); });
    }
    // A program just ended may hold its files a moment longer.
    for (const fs::path& dir : {install_dir(), other_install_dir()}) {
      EXPECT_TRUE(eventually([&] {
        end_running_programs();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        return !fs::exists(dir);
      })) << dir
          << " could not be removed after the test";
    }
    std::error_code ignored;
    fs::remove(shortcut(), ignored);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSchemeKey);
  }

  static void install_silently() {
    auto code = run_installer(kInstallerPath, {L"/S"});
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
  }
  // Runs `installer` with `args` to its end; its exit code.
  static std::optional<DWORD> run_installer(const std::wstring& installer,
                                            const std::vector<std::wstring>& args) {
    Process run(windows_path(installer), args);
    EXPECT_TRUE(run.started()) << win32::error_text(::GetLastError());
    auto code = run.exit_code(kBound);
    EXPECT_TRUE(code) << "the installer did not end within the bound";
    return code;
  }
  // The one running program, started by someone else, runs `exe` and shows its
  // missing-runtime dialog.
  static void expect_program_started_from(const fs::path& exe) {
    std::vector<DWORD> started;
    ASSERT_TRUE(eventually([&] {
      started = running_programs();
      return started.size() == 1 && any_text_contains(started.front(), kDownloadUrl);
    })) << "no program showing the missing-runtime dialog was started ("
        << started.size() << " running)";
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(process_image(started.front()), exe, error))
        << "the started program runs from " << process_image(started.front()).string();
  }
  // The installed program starts; without the runtime it stops at the missing-runtime
  // dialog, which names the same download page as the installer.
  static void expect_installed_program_starts() {
    Process program((install_dir() / kProgramName).wstring(), {});
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(eventually([&] { return any_text_contains(program.id(), kDownloadUrl); }))
        << "the installed program showed no window naming the WebView2 download page";
  }
  static void uninstall_silently() {
    // The uninstaller runs from a copy of itself in the temporary folder so that it can delete
    // its own file: the process started here ends before the work is done.
    Process uninstaller((install_dir() / "uninstall.exe").wstring(), {L"/S"});
    ASSERT_TRUE(uninstaller.started());
    ASSERT_TRUE(eventually([] {
      return !fs::exists(install_dir()) && !fs::exists(shortcut()) &&
             !key_exists(HKEY_CURRENT_USER, kUninstallKey);
    })) << "the uninstaller did not remove the folder, the shortcut and its key: "
        << what_is_left();
  }
  // What of an installation is there, for a failure's message.
  static std::string what_is_left() {
    std::string left;
    std::error_code error;
    if (fs::exists(install_dir(), error)) {
      for (const auto& entry : fs::recursive_directory_iterator(install_dir(), error))
        left += entry.path().string() + "; ";
    }
    if (fs::exists(shortcut(), error)) left += "the shortcut; ";
    if (key_exists(HKEY_CURRENT_USER, kUninstallKey)) left += "the uninstall key; ";
    left += "processes: ";
    for (const auto& process : running_processes())
      left += win32::to_utf8(process.exe_name).value_or("?") + " ";
    return left;
  }
};

TEST_F(InstallerTest, SilentInstallStartAndUninstall) {
  RuntimeRegistration no_runtime(std::nullopt);
  install_silently();

  const fs::path dir = install_dir();
  const fs::path exe = dir / "zelkora-merchant.exe";
  EXPECT_EQ(read_file(exe), read_file(windows_path(kInstalledProgram)))
      << "the installed program differs from the build's";
  EXPECT_TRUE(fs::exists(dir / "uninstall.exe"));
  const std::string licences = read_file(dir / "licenses.txt");
  for (const char* component : {"nlohmann", "brotli", "mingw-w64", "GCC Runtime Library Exception"})
    EXPECT_NE(licences.find(component), std::string::npos) << component;
  ASSERT_TRUE(fs::exists(shortcut()));
  EXPECT_EQ(fs::path(shortcut_target(shortcut())), exe);

  EXPECT_EQ(string_value(HKEY_CURRENT_USER, kUninstallKey, L"DisplayName"), L"Zelkora Merchant");
  EXPECT_EQ(string_value(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion"), L"1.0.2");
  EXPECT_EQ(string_value(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation"), dir.wstring());
  EXPECT_EQ(string_value(HKEY_CURRENT_USER, kUninstallKey, L"DisplayIcon"), exe.wstring() + L",0");
  EXPECT_EQ(string_value(HKEY_CURRENT_USER, kUninstallKey, L"UninstallString"),
            L"\"" + (dir / "uninstall.exe").wstring() + L"\"");
  EXPECT_EQ(string_value(HKEY_CURRENT_USER, kUninstallKey, L"QuietUninstallString"),
            L"\"" + (dir / "uninstall.exe").wstring() + L"\" /S");
  // Per user only: nothing under the machine's uninstall entries.
  EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY));

  expect_installed_program_starts();

  // The link registration the program writes at its start, for this installation.
  set_string(HKEY_CURRENT_USER, L"Software\\Classes\\zelkora\\shell\\open\\command", L"",
             L"\"" + exe.wstring() + L"\" \"%1\"");
  uninstall_silently();
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, kSchemeKey)) << "the link registration is left";
  EXPECT_FALSE(fs::exists(dir.parent_path() / "Zelkora Merchant"));
}

// A copy of the program elsewhere that registered itself after this installation keeps its
// links.
TEST_F(InstallerTest, UninstallKeepsAnotherCopysLinkRegistration) {
  RuntimeRegistration no_runtime(std::nullopt);
  install_silently();
  const std::wstring other = L"\"C:\\Portable\\zelkora-merchant.exe\" \"%1\"";
  set_string(HKEY_CURRENT_USER, L"Software\\Classes\\zelkora\\shell\\open\\command", L"", other);
  uninstall_silently();
  EXPECT_EQ(
      string_value(HKEY_CURRENT_USER, L"Software\\Classes\\zelkora\\shell\\open\\command", L""),
      other);
}

// The program's update run: while the program runs (holds its instance mutex) the installer
// waits and changes nothing; once it has quit, the new version replaces the old one in the
// same folder and starts.
TEST_F(InstallerTest, UpdateRunWaitsForTheProgramThenReplacesAndStartsIt) {
  RuntimeRegistration no_runtime(std::nullopt);
  install_silently();
  const InstalledState before = installed_state();
  ASSERT_EQ(before.version, kInstalledVersion);

  HeldInstanceMutex running;
  Process update(windows_path(kUpdateInstallerPath), {L"/S", L"/update"});
  ASSERT_TRUE(update.started()) << win32::error_text(::GetLastError());
  ASSERT_TRUE(eventually([] {
    return read_update_log().find(L"waiting for the running program to quit") != std::wstring::npos;
  })) << "the update run did not start waiting for the running program; its log:\n"
      << win32::to_utf8(read_update_log()).value_or("");
  EXPECT_TRUE(update.alive()) << "the update run ended while the program still ran";
  EXPECT_TRUE(installed_state() == before) << "files or version changed while the program ran";
  EXPECT_TRUE(running_programs().empty()) << "a program started while the old one ran";

  running.release();
  auto code = update.exit_code(kBound);
  ASSERT_TRUE(code) << "the update run did not end within the bound after the program quit";
  EXPECT_EQ(*code, 0u);

  const fs::path dir = install_dir();
  const InstalledState after = installed_state();
  EXPECT_EQ(after.version, kUpdateVersion);
  EXPECT_TRUE(after.program == read_file(windows_path(kUpdateProgram)))
      << "the installed program is not the new version's";
  EXPECT_EQ(after.licences, before.licences);
  EXPECT_FALSE(after.uninstaller.empty());
  EXPECT_EQ(string_value(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation"), dir.wstring());
  EXPECT_FALSE(fs::exists(dir / ".update-new"));
  EXPECT_FALSE(fs::exists(dir / ".update-old"));
  EXPECT_NE(read_update_log().find(std::wstring(L"installed ") + kUpdateVersion +
                                   L"; the program started"),
            std::wstring::npos);

  expect_program_started_from(dir / kProgramName);
  end_running_programs();
  uninstall_silently();
}

// An update put off until the user quit the program installs and starts nothing.
TEST_F(InstallerTest, UpdateRunAtQuitStartsNothing) {
  RuntimeRegistration no_runtime(std::nullopt);
  install_silently();
  auto code = run_installer(kUpdateInstallerPath, {L"/S", L"/update", L"/nostart"});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(string_value(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion"), kUpdateVersion);
  EXPECT_TRUE(read_file(install_dir() / kProgramName) == read_file(windows_path(kUpdateProgram)));
  // A started program would have been created before the installer ended.
  EXPECT_TRUE(running_programs().empty()) << "the update run at quit started the program";
  EXPECT_NE(read_update_log().find(std::wstring(L"installed ") + kUpdateVersion + L"; not started"),
            std::wstring::npos)
      << win32::to_utf8(read_update_log()).value_or("");
}

// The update run installs into the folder the installed copy's uninstall entry names.
TEST_F(InstallerTest, UpdateRunInstallsWhereTheInstalledCopyIs) {
  RuntimeRegistration no_runtime(std::nullopt);
  const fs::path dir = other_install_dir();
  // NSIS reads the folder from the last switch, unquoted.
  auto code = run_installer(kInstallerPath, {L"/S", L"/D=" + dir.wstring()});
  ASSERT_TRUE(code);
  ASSERT_EQ(*code, 0u);
  ASSERT_EQ(string_value(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation"), dir.wstring());

  code = run_installer(kUpdateInstallerPath, {L"/S", L"/update"});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(read_file(dir / kProgramName) == read_file(windows_path(kUpdateProgram)))
      << "the new program is not in the installed copy's folder";
  EXPECT_EQ(string_value(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion"), kUpdateVersion);
  EXPECT_EQ(string_value(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation"), dir.wstring());
  EXPECT_FALSE(fs::exists(install_dir())) << "the update run installed into the default folder";
  expect_program_started_from(dir / kProgramName);
}

// The old program's file stays aside while a quitting program still runs it; the next install
// and the uninstaller take such leftovers away.
TEST_F(InstallerTest, LeftoversOfAnEarlierSwapAreRemoved) {
  RuntimeRegistration no_runtime(std::nullopt);
  install_silently();
  const fs::path dir = install_dir();
  auto leave_leftovers = [&] {
    for (const char* folder : {".update-old", ".update-new"}) {
      fs::create_directories(dir / folder);
      std::ofstream(dir / folder / kProgramName) << "an earlier version";
    }
  };
  leave_leftovers();
  auto code = run_installer(kUpdateInstallerPath, {L"/S"});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(read_file(dir / kProgramName) == read_file(windows_path(kUpdateProgram)));
  EXPECT_FALSE(fs::exists(dir / ".update-old"));
  EXPECT_FALSE(fs::exists(dir / ".update-new"));

  leave_leftovers();
  uninstall_silently();
}

// A plain silent install over an installed copy replaces it and starts nothing.
TEST_F(InstallerTest, SilentInstallOverAnInstalledCopyStartsNothing) {
  RuntimeRegistration no_runtime(std::nullopt);
  install_silently();
  auto code = run_installer(kUpdateInstallerPath, {L"/S"});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(string_value(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion"), kUpdateVersion);
  EXPECT_TRUE(read_file(install_dir() / kProgramName) == read_file(windows_path(kUpdateProgram)));
  // A started program would have been created before the installer ended.
  EXPECT_TRUE(running_programs().empty()) << "the plain install started the program";
  EXPECT_FALSE(fs::exists(update_log())) << "the plain install wrote the update run's log";
  uninstall_silently();
}

// Installs that cannot finish: the old version stays as it was and still starts, and no
// program is started.
struct FailedUpdate {
  const char* name;
  std::vector<std::wstring> args;
  bool program_runs;         // the instance mutex stays held
  const wchar_t* file_open;  // an installed file open without shared deletion, or nullptr
  const wchar_t* logged;     // the update run's log says why (nullptr: not an update run)
};

void PrintTo(const FailedUpdate& failure, std::ostream* out) { *out << failure.name; }

class FailedUpdateTest : public InstallerTest, public testing::WithParamInterface<FailedUpdate> {};

TEST_P(FailedUpdateTest, LeavesTheInstalledVersionWorking) {
  const FailedUpdate& failure = GetParam();
  RuntimeRegistration no_runtime(std::nullopt);
  install_silently();
  const InstalledState before = installed_state();
  ASSERT_EQ(before.version, kInstalledVersion);

  {
    std::optional<HeldInstanceMutex> running;
    if (failure.program_runs) running.emplace();
    win32::UniqueHandle open_file;
    if (failure.file_open != nullptr) {
      HANDLE file = ::CreateFileW((install_dir() / failure.file_open).c_str(), GENERIC_READ, 0,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << win32::error_text(::GetLastError());
      open_file.reset(file);
    }
    auto code = run_installer(kUpdateInstallerPath, failure.args);
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0u) << "the installer reported success";
    EXPECT_TRUE(running_programs().empty()) << "the failed install started a program";
  }

  EXPECT_TRUE(installed_state() == before) << "the failed install changed the installation";
  EXPECT_FALSE(fs::exists(install_dir() / ".update-new"));
  EXPECT_FALSE(fs::exists(install_dir() / ".update-old"));
  EXPECT_TRUE(fs::exists(shortcut()));
  if (failure.logged != nullptr) {
    const std::wstring log = read_update_log();
    EXPECT_NE(log.find(failure.logged), std::wstring::npos) << win32::to_utf8(log).value_or("");
    EXPECT_NE(log.find(L"nothing changed"), std::wstring::npos);
  }
  expect_installed_program_starts();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedUpdateTest,
    testing::Values(FailedUpdate{"ProgramDoesNotQuit",
                                 {L"/S", L"/update", L"/wait=1"},
                                 true,
                                 nullptr,
                                 L"did not quit in time"},
                    FailedUpdate{"ProgramFileStaysOpen",
                                 {L"/S", L"/update", L"/wait=1"},
                                 false,
                                 kProgramName,
                                 L"zelkora-merchant.exe could not be replaced"},
                    // The program is already moved aside when the licences cannot be: it goes back.
                    FailedUpdate{"LicencesStayOpen",
                                 {L"/S", L"/update", L"/wait=1"},
                                 false,
                                 L"licenses.txt",
                                 L"licenses.txt could not be replaced"},
                    FailedUpdate{
                        "PlainInstallWithProgramFileOpen", {L"/S"}, false, kProgramName, nullptr}),
    [](const testing::TestParamInfo<FailedUpdate>& param) { return param.param.name; });

// Run interactively: without the runtime the first thing shown names the download page; with
// it, the installer's own pages come without that notice. Nothing is installed either way.
TEST_F(InstallerTest, MissingRuntimeNoticeNamesTheDownloadPage) {
  for (bool runtime_present : {false, true}) {
    SCOPED_TRACE(runtime_present ? "runtime present" : "runtime missing");
    RuntimeRegistration runtime(runtime_present ? std::optional<std::wstring>(L"C:\\WebView2")
                                                : std::nullopt);
    Process installer(windows_path(kInstallerPath), {});
    ASSERT_TRUE(installer.started());
    const std::wstring url = kDownloadUrl;
    if (!runtime_present) {
      ASSERT_TRUE(eventually([&] { return any_text_contains(installer.id(), url); }))
          << "no window of the installer named the WebView2 download page";
      EXPECT_TRUE(any_text_contains(installer.id(), L"Make sure it is installed or download it"));
    } else {
      // The directory page's button.
      ASSERT_TRUE(eventually([&] { return any_text_contains(installer.id(), L"&Install"); }))
          << "the installer's directory page did not show";
      EXPECT_FALSE(any_text_contains(installer.id(), url));
    }
    // Ended before anything is installed.
  }
  EXPECT_FALSE(fs::exists(install_dir()));
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, kUninstallKey));
}

// The installer's own file properties name the product and its version.
TEST(InstallerFileTest, CarriesTheProductsVersionInformation) {
  const std::wstring path = windows_path(kInstallerPath);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << win32::error_text(::GetLastError());
  std::vector<BYTE> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00020000u);
  struct Translation {
    WORD language;
    WORD code_page;
  }* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
  ASSERT_GE(length, sizeof(Translation));
  wchar_t table[9];
  ::swprintf(table, 9, L"%04x%04x", translation->language, translation->code_page);
  auto text = [&](const wchar_t* key) -> std::wstring {
    const std::wstring query = L"\\StringFileInfo\\" + std::wstring(table) + L"\\" + key;
    wchar_t* value = nullptr;
    UINT chars = 0;
    if (!::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars))
      return L"(none)";
    return std::wstring(value, chars > 0 ? chars - 1 : 0);
  };
  EXPECT_EQ(text(L"ProductName"), L"Zelkora Merchant");
  EXPECT_EQ(text(L"ProductVersion"), L"1.0.2");
  EXPECT_EQ(text(L"FileVersion"), L"1.0.2");
}

}  // namespace
}  // namespace zk::host
