// zelkora-merchant.exe with its WebView2 window host, against the engine's test double.
//
// Each test starts the real executable in a fresh environment that points the runtime loader
// at the double (or leaves it to the registry), plays the page's side through the double's
// command file and reads what the host did from the double's call log: one JSON line per call
// or event, in order. Outside pages reach zk_open_recorder.exe, registered in this prefix as
// the browser for http and https.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process_win32.hpp"
#include "engine_double_test_config.hpp"
#include "foreground_win32.hpp"
#include "host/launch_handoff.hpp"
#include "host/native_parts.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kBound = 30s;  // how long any awaited event may take under Wine
constexpr char kDashboard[] = "https://dashboard.zelkora.com";
constexpr char kOutside[] = "https://127.0.0.1:8443";
constexpr char kLocalOrigin[] = "https://zelkora.localhost";
constexpr char kBridge[] = "ipc://localhost/";
constexpr char kMarkerScript[] =
    "window.__ZELKORA_DESKTOP__ = true; window.__ZELKORA_DESKTOP_VERSION__ = \"1.0.0\";";
constexpr char kKeyMismatchLine[] =
    "page call dropped: its invoke key does not match this process's key";
constexpr wchar_t kRuntimeClientState[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// A build-tree path as this prefix sees it.
std::wstring windows_path(std::wstring path) {
  if (!path.empty() && path.front() == L'/') path.insert(0, L"Z:");
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

std::wstring this_folder() {
  wchar_t path[MAX_PATH];
  std::wstring self(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
  return self.substr(0, self.find_last_of(L'\\'));
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string local_app_data() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path))) {
    out = narrow(path);
  }
  ::CoTaskMemFree(path);
  return out;
}

void set_string_value(HKEY root, const std::wstring& path, const wchar_t* name,
                      const std::wstring& value, REGSAM view = 0) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

void delete_runtime_entries() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    ::RegDeleteKeyExW(root, kRuntimeClientState, KEY_WOW64_32KEY, 0);
  }
}

std::vector<json> read_lines(const fs::path& file) {
  std::vector<json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto parsed = json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

// Waits, at most `bound`, until `ready` gives a value.
template <class T>
std::optional<T> wait_until(const std::function<std::optional<T>()>& ready,
                            std::chrono::seconds bound = kBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (auto value = ready()) return value;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// One run of zelkora-merchant.exe against the double, with its own files.
class Product {
 public:
  enum class Route { kVariable, kMachineRegistry, kUserRegistry };

  // `arguments`: the command line after the program's path.
  explicit Product(Route route = Route::kVariable, const std::wstring& arguments = {}) {
    folder_ = fs::temp_directory_path() / ("zk-engine-" + std::to_string(::GetCurrentProcessId()) +
                                           "-" + std::to_string(::GetTickCount64()));
    fs::create_directories(folder_);
    std::ofstream(commands()).close();
    std::map<std::wstring, std::wstring> extra{{L"ZK_ENGINE_LOG", log_file().wstring()},
                                               {L"ZK_ENGINE_COMMANDS", commands().wstring()},
                                               {L"ZK_OPEN_RECORD", opened_file().wstring()}};
    delete_runtime_entries();
    const std::wstring runtime = windows_path(kEngineRuntime);
    switch (route) {
      case Route::kVariable:
        extra[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = runtime;
        break;
      case Route::kMachineRegistry:
        set_string_value(HKEY_LOCAL_MACHINE, kRuntimeClientState, L"EBWebView", runtime,
                         KEY_WOW64_32KEY);
        break;
      case Route::kUserRegistry:
        set_string_value(HKEY_CURRENT_USER, kRuntimeClientState, L"EBWebView", runtime,
                         KEY_WOW64_32KEY);
        break;
    }
    start(extra, arguments);
  }
  Product(const Product&) = delete;
  Product& operator=(const Product&) = delete;
  ~Product() {
    child_.reset();  // ended first when it still runs, then its files go
    delete_runtime_entries();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  bool started() const { return child_->started(); }
  DWORD id() const { return child_->id(); }

  // The exit code once the process has ended by itself; nothing when it runs past the bound.
  std::optional<DWORD> wait_exit() const { return child_->exit_code(kBound); }

  // Starts zelkora-merchant.exe once more, as a launch after this one, with `arguments`;
  // its exit code, or nothing when it did not end within the bound.
  std::optional<DWORD> launch_again(const std::wstring& arguments) const {
    const std::wstring exe = windows_path(kShellExe);
    const zk::test::ChildProcess later(exe, L"\"" + exe + L"\" " + arguments);
    if (!later.started()) {
      ADD_FAILURE() << "the later launch did not start";
      return std::nullopt;
    }
    const std::optional<DWORD> code = later.exit_code(kBound);
    // Ended (exit code 99) as `later` goes.
    if (!code) ADD_FAILURE() << "the later launch did not end within " << kBound.count() << " s";
    return code;
  }
  bool alive() const { return child_->alive(); }

  std::vector<json> log() const { return read_lines(log_file()); }

  // The first log line from index `from` on for which `match` holds; fails the test naming
  // `what` when none comes within the bound.
  json wait_for(const std::function<bool(const json&)>& match, const std::string& what,
                std::size_t from = 0, std::chrono::seconds bound = kBound) const {
    auto found = wait_until<json>(
        [&]() -> std::optional<json> {
          auto lines = log();
          for (std::size_t i = from; i < lines.size(); ++i) {
            if (match(lines[i])) return lines[i];
          }
          return std::nullopt;
        },
        bound);
    if (!found) {
      ADD_FAILURE() << "within " << bound.count() << " s: " << what
                    << " did not happen; the host's errors: " << err();
      return json();
    }
    return *found;
  }

  // Plays one command of the page's side and waits until the double has finished it.
  json play(json command) { return finished(send(std::move(command))); }
  // Hands one command of the page's side to the double; its tag for `finished`.
  int send(json command) {
    const int tag = ++tags_;
    command["tag"] = tag;
    std::ofstream(commands(), std::ios::app) << command.dump() << '\n';
    return tag;
  }
  json finished(int tag) const {
    return wait_for([tag](const json& j) { return j.contains("done") && j["done"] == tag; },
                    "the engine finishing command " + std::to_string(tag));
  }

  // The page as the engine committed it first: after this the host has its window.
  json first_document() const {
    return wait_for([](const json& j) { return j.contains("done") && j["done"] == "host"; },
                    "the first navigation of the window");
  }

  // The window `main`: the visible top-level window of the process.
  HWND window() const {
    auto found = wait_until<HWND>([this]() -> std::optional<HWND> {
      struct Search {
        DWORD pid;
        HWND found;
      } search{id(), nullptr};
      ::EnumWindows(
          [](HWND w, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            if (pid != s->pid || !::IsWindowVisible(w) || ::GetParent(w)) return TRUE;
            s->found = w;
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&search));
      return search.found ? std::optional<HWND>(search.found) : std::nullopt;
    });
    if (!found) ADD_FAILURE() << "the product showed no window; its errors: " << err();
    return found.value_or(nullptr);
  }

  // Closes the window as the user does and returns the exit code.
  std::optional<DWORD> close() {
    HWND w = window();
    if (!w) return std::nullopt;
    ::PostMessageW(w, WM_CLOSE, 0, 0);
    return child_->exit_code(kBound);
  }

  // What the product wrote on stderr, less the lines of its update check: that runs in the
  // background against the product's own release address, which these tests do not serve
  // (windows.updates tests it against a server of its own).
  std::string err() const {
    std::ifstream in(folder_ / "stderr.txt", std::ios::binary);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("update check: ")) continue;
      kept += line;
      if (!in.eof()) kept += '\n';
    }
    return kept;
  }

  std::vector<std::string> opened() const {
    std::vector<std::string> urls;
    for (const auto& line : read_lines(opened_file())) {
      urls.push_back(line["args"].size() == 1 ? line["args"][0].get<std::string>() : "?");
    }
    return urls;
  }

  // The page-start scripts as the engine received them, in order.
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const auto& j : log()) {
      if (j.value("call", "") == "AddScriptToExecuteOnDocumentCreated") {
        out.push_back(j["script"]);
      }
    }
    return out;
  }

 private:
  fs::path log_file() const { return folder_ / "engine.jsonl"; }
  fs::path commands() const { return folder_ / "commands.jsonl"; }
  fs::path opened_file() const { return folder_ / "opened.jsonl"; }

  void start(const std::map<std::wstring, std::wstring>& extra, const std::wstring& arguments) {
    // The product inherits this process's environment: the run's own variables set, any
    // runtime folder left from another run removed.
    ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
    for (const auto& [name, value] : extra) ::SetEnvironmentVariableW(name.c_str(), value.c_str());
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    const std::wstring err_path = (folder_ / "stderr.txt").wstring();
    HANDLE err =
        ::CreateFileW(err_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE out = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    const std::wstring exe = windows_path(kShellExe);
    std::wstring command = L"\"" + exe + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    child_.emplace(exe, std::move(command), zk::test::ChildProcess::Options::writing_to(out, err));
    ::CloseHandle(err);
    ::CloseHandle(out);
  }

  fs::path folder_;
  std::optional<zk::test::ChildProcess> child_;
  int tags_ = 0;
};

// The recorder stands in for the browser of http and https pages in this prefix.
void register_browser() {
  const std::wstring here = this_folder();
  const std::wstring tests = here.substr(0, here.find_last_of(L'\\'));
  const std::wstring command = L"\"" + tests + L"\\zk_open_recorder.exe\" \"%1\"";
  for (const wchar_t* scheme : {L"http", L"https"}) {
    set_string_value(HKEY_LOCAL_MACHINE,
                     std::wstring(L"Software\\Classes\\") + scheme + L"\\shell\\open\\command",
                     nullptr, command);
  }
}

// Faults the double saw in the host's use of the engine: calls off the UI thread, reserved
// slots, responses not made by the environment, deferrals released unfinished, filters added
// late, calls after Close.
std::vector<json> faults(const std::vector<json>& lines) {
  std::vector<json> out;
  for (const auto& j : lines) {
    if (j.contains("fault") || j.contains("refused")) out.push_back(j);
  }
  return out;
}

std::size_t index_of(const std::vector<json>& lines,
                     const std::function<bool(const json&)>& match) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (match(lines[i])) return i;
  }
  return lines.size();
}
bool is_call(const json& j, const char* name) { return j.value("call", "") == name; }

std::string percent_encoded(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A call through the bridge's scheme, as the engine delivers the page's fetch.
json scheme_call(const std::string& origin, const std::string& command, const std::string& key) {
  return {
      {"do", "resource"},
      {"uri", std::string(kBridge) + percent_encoded(command)},
      {"method", "POST"},
      {"headers", json::array({json::array({"Origin", origin}),
                               json::array({"Content-Type", "application/json"}),
                               json::array({"Zk-Callback", "1"}), json::array({"Zk-Error", "2"}),
                               json::array({"Zk-Invoke-Key", key})})},
      {"body", "{}"}};
}

// Where the product keeps its window's place: the engine's profile folder.
fs::path window_state_file() {
  return fs::path(local_app_data()) / "com.zelkora.merchant" / "window-state.json";
}

class WindowHost : public testing::Test {
 protected:
  void SetUp() override {
    register_browser();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\zelkora");
    // Every test starts from the first start's window: no place, zoom or answer kept by an
    // earlier one.
    std::error_code ignored;
    fs::remove(window_state_file(), ignored);
    fs::remove(window_state_file().parent_path() / "zoom-level", ignored);
    fs::remove(window_state_file().parent_path() / "permissions.json", ignored);
  }
  void TearDown() override {
    if (!product_) return;
    const auto lines = product_->log();
    EXPECT_EQ(faults(lines), std::vector<json>{}) << "the host misused the engine";
    if (HasFailure()) {
      // What the engine saw last, for the failure's reader.
      std::string tail;
      for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) {
        tail += lines[i].dump().substr(0, 300) + "\n";
      }
      std::cerr << "the engine's last calls:\n"
                << tail << "the browser got: " << json(product_->opened()).dump() << "\n";
    }
  }

  Product& start(Product::Route route = Product::Route::kVariable,
                 const std::wstring& arguments = {}) {
    product_ = std::make_unique<Product>(route, arguments);
    EXPECT_TRUE(product_->started()) << "zelkora-merchant.exe did not start";
    product_->first_document();
    // The host answers for the window once the window is its own; until then the window's
    // commands find no window, and the window's navigation handler is not yet consulted.
    const std::string key = invoke_key();
    auto ready = wait_until<bool>([&]() -> std::optional<bool> {
      const json done = product_->play(scheme_call(kLocalOrigin, "plugin:window|title", key));
      if (done.contains("response") && done["response"].is_object() &&
          done["response"]["body"] == "\"Zelkora Merchant\"") {
        return true;
      }
      return std::nullopt;
    });
    EXPECT_TRUE(ready) << "the host never answered for its window";
    return *product_;
  }

  // The invoke key, as the host wrote it into the bridge script.
  std::string invoke_key() {
    auto scripts = product_->scripts();
    std::smatch m;
    static const std::regex key(R"re(const invokeKey = "([^"\\]{20})";)re");
    if (scripts.empty() || !std::regex_search(scripts.front(), m, key)) {
      ADD_FAILURE() << "no invoke key in the first page-start script";
      return {};
    }
    return m[1];
  }

  // The current document's token, from the last script the host ran to hand it over.
  std::string document_token() {
    const json handed = product_->wait_for(
        [](const json& j) {
          return is_call(j, "ExecuteScript") &&
                 j["script"].get<std::string>().find("__ZK_DOCUMENT__") != std::string::npos;
        },
        "the host handing the document its token");
    std::string token;
    for (const auto& j : product_->log()) {
      std::smatch m;
      static const std::regex pattern(R"re(\}\)\("([0-9a-f]{32})"\)$)re");
      const std::string script = j.value("script", "");
      if (is_call(j, "ExecuteScript") && std::regex_search(script, m, pattern)) token = m[1];
    }
    EXPECT_FALSE(token.empty()) << handed.dump();
    return token;
  }

  std::unique_ptr<Product> product_;
};

// ---- start-up -------------------------------------------------------------------------------

TEST_F(WindowHost, StartsWithItsProfileScriptsAndTheDashboardRoot) {
  Product& product = start();
  const auto lines = product.log();

  const json created = lines.at(index_of(lines, [](const json& j) {
    return is_call(j, "CreateWebViewEnvironmentWithOptionsInternal");
  }));
  EXPECT_EQ(created["runtime_type"], 1) << "an explicit runtime folder was named";
  EXPECT_EQ(created["user_data_folder"], local_app_data() + "\\com.zelkora.merchant");
  EXPECT_EQ(created["user_data_folder_exists"], true) << "the host creates the profile folder";
  const json schemes = created["options"]["schemes"];
  ASSERT_EQ(schemes.size(), 1u) << created.dump();
  EXPECT_EQ(schemes[0]["name"], "ipc");
  EXPECT_EQ(schemes[0]["secure"], true);

  // The scripts, in order: the bridge with this process's key, the opener's link script, the
  // marker last; each wrapped so that it acts in the top-level document only (what that
  // means in a page is checked by windows.engine_frame_scripts).
  const auto scripts = product.scripts();
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_FALSE(invoke_key().empty());
  EXPECT_NE(scripts[0].find("__ZK_IPC_REPLY__"), std::string::npos);
  EXPECT_NE(scripts[1].find("plugin:opener|open_url"), std::string::npos);
  EXPECT_NE(scripts[2].find(kMarkerScript), std::string::npos);
  std::ofstream(fs::path(windows_path(kRegisteredScriptsFile))) << json(scripts).dump();

  // Everything is in place before the first navigation, which is the origin's root.
  const std::size_t navigate =
      index_of(lines, [](const json& j) { return is_call(j, "Navigate"); });
  ASSERT_LT(navigate, lines.size());
  EXPECT_EQ(lines[navigate]["uri"], std::string(kDashboard) + "/");
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](auto& j) { return is_call(j, "Navigate"); }), 1);
  for (const char* before :
       {"add_NavigationStarting", "add_NewWindowRequested", "add_WebResourceRequested",
        "add_WebMessageReceived", "add_ContentLoading",
        "AddWebResourceRequestedFilterWithRequestSourceKinds"}) {
    EXPECT_LT(index_of(lines, [before](const json& j) { return is_call(j, before); }), navigate)
        << before;
  }
  // The engine's browser keys (reload, back and forward, find, zoom, print) are left on, said
  // so before the first navigation.
  EXPECT_LT(index_of(lines,
                     [](const json& j) {
                       return is_call(j, "Settings::put_AreBrowserAcceleratorKeysEnabled") &&
                              j["value"] == true;
                     }),
            navigate);
  const std::size_t last_script =
      lines.size() - 1 - index_of({lines.rbegin(), lines.rend()}, [](auto& j) {
        return is_call(j, "AddScriptToExecuteOnDocumentCreated");
      });
  EXPECT_LT(last_script, navigate);
  // Its request went out as a page of the dashboard; the document got the three scripts and
  // then its bridge token.
  EXPECT_LT(index_of(lines,
                     [](const json& j) {
                       return j.contains("request") &&
                              j["request"]["uri"] == "https://dashboard.zelkora.com/";
                     }),
            lines.size());
  const json document = product.wait_for(
      [](const json& j) { return j.contains("document") && j["document"].is_object(); },
      "the first document");
  EXPECT_EQ(document["document"]["uri"], std::string(kDashboard) + "/");
  EXPECT_EQ(document["document"]["scripts"].size(), 3u);
  EXPECT_EQ(document_token().size(), 32u);
}

// The window's client area is `width` x `height` pixels and the page fills it; made smaller
// than its minimum, the window keeps `min_width` x `min_height`, and so does the page.
void expect_window_sizes(const Product& product, HWND window, int width, int height, int min_width,
                         int min_height) {
  RECT client{};
  ::GetClientRect(window, &client);
  EXPECT_EQ(client.right, width);
  EXPECT_EQ(client.bottom, height);
  auto page_covers = [&](int w, int h, std::size_t from) {
    product.wait_for(
        [&](const json& j) {
          return is_call(j, "Controller::put_Bounds") && j["bounds"] == json({0, 0, w, h});
        },
        "the web view covering " + std::to_string(w) + " x " + std::to_string(h), from);
  };
  page_covers(width, height, 0);
  const std::size_t before = product.log().size();
  ::SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::GetClientRect(window, &client);
  EXPECT_EQ(client.right, min_width);
  EXPECT_EQ(client.bottom, min_height);
  page_covers(min_width, min_height, before);
}

TEST_F(WindowHost, WindowHasItsTitleSizeAndMinimumSize) {
  Product& product = start();
  HWND window = product.window();
  ASSERT_TRUE(window);
  wchar_t title[64];
  ::GetWindowTextW(window, title, 64);
  EXPECT_EQ(narrow(title), "Zelkora Merchant");
  // This prefix runs at 96 dots per inch: logical and physical pixels are the same.
  expect_window_sizes(product, window, 1200, 800, 880, 600);
  // A page's title does not become the window's.
  product.play({{"do", "title"}, {"title", "Orders - evil.example"}});
  ::GetWindowTextW(window, title, 64);
  EXPECT_EQ(narrow(title), "Zelkora Merchant");
}

// The display's scale for the programs started while it lives: Wine reads the dots per inch
// from the user's desktop settings when a program starts.
class DisplayScale {
 public:
  explicit DisplayScale(DWORD dpi) {
    ::RegCreateKeyExW(HKEY_CURRENT_USER, kDesktop, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                      nullptr);
    DWORD size = sizeof(saved_);
    had_ = ::RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr,
                              reinterpret_cast<BYTE*>(&saved_), &size) == ERROR_SUCCESS;
    ::RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                     sizeof(dpi));
  }
  DisplayScale(const DisplayScale&) = delete;
  DisplayScale& operator=(const DisplayScale&) = delete;
  ~DisplayScale() {
    if (had_) {
      ::RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved_),
                       sizeof(saved_));
    } else {
      ::RegDeleteValueW(key_, L"LogPixels");
    }
    ::RegCloseKey(key_);
  }

 private:
  static constexpr wchar_t kDesktop[] = L"Control Panel\\Desktop";
  HKEY key_ = nullptr;
  DWORD saved_ = 0;
  bool had_ = false;
};

// At 150 % the window keeps its logical sizes: 1200 x 800 is 1800 x 1200 pixels, and its
// minimum of 880 x 600 is 1320 x 900; the page fills it.
TEST_F(WindowHost, AtOneHundredAndFiftyPercentTheWindowKeepsItsLogicalSizes) {
  DisplayScale scale(144);
  Product& product = start();
  HWND window = product.window();
  ASSERT_TRUE(window);
  expect_window_sizes(product, window, 1800, 1200, 1320, 900);
}

// The top-level windows of a process.
std::vector<HWND> windows_of(DWORD process_id) {
  std::vector<HWND> found;
  struct Search {
    DWORD pid;
    std::vector<HWND>* found;
  } search{process_id, &found};
  ::EnumWindows(
      [](HWND w, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        if (pid == s->pid) s->found->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return found;
}

std::wstring class_of(HWND window) {
  wchar_t name[256];
  return std::wstring(name, static_cast<std::size_t>(::GetClassNameW(window, name, 256)));
}

// The process is aware of each monitor's own scale before it makes any window: on Windows a
// window keeps the awareness it was made with, so the event loop's and the hand-off's windows,
// made before the dashboard's, show whether it came first. The engine lists the process's
// windows, as it sees them from inside, when it starts. (Wine 8 reports the process's current
// awareness for every window: there this shows only that the process is per-monitor aware.)
TEST_F(WindowHost, EveryWindowOfTheProcessIsAwareOfEachMonitorsScale) {
  Product& product = start();
  const auto lines = product.log();
  const json created = lines.at(index_of(lines, [](const json& j) {
    return is_call(j, "CreateWebViewEnvironmentWithOptionsInternal");
  }));
  const json windows = created["windows"];
  std::vector<std::string> classes;
  for (const auto& w : windows) classes.push_back(w["class"]);
  EXPECT_NE(std::find(classes.begin(), classes.end(), "com.zelkora.merchant-sic"), classes.end())
      << "the hand-off window is missing: " << windows.dump();
  EXPECT_GE(windows.size(), 3u) << "the event loop's, the hand-off's and the dashboard's: "
                                << windows.dump();
  constexpr int kPerMonitorAware = 2;  // DPI_AWARENESS_PER_MONITOR_AWARE
  for (const auto& w : windows) {
    EXPECT_EQ(w["awareness"], kPerMonitorAware) << w.dump();
  }
}

// The window's place, kept in the profile: moved and resized it reopens so; maximized and
// then minimized it reopens maximized, never minimized, and restores to its normal size; a
// place outside every monitor reopens on one; a state file that is not ours is ignored with
// one line.
TEST_F(WindowHost, WindowReopensWhereItWasLeftWhereThatIsSound) {
  auto client_of = [](HWND w) {
    RECT r{};
    ::GetClientRect(w, &r);
    return r;
  };
  auto frame_of = [](HWND w) {
    RECT r{};
    ::GetWindowRect(w, &r);
    return std::vector<LONG>{r.left, r.top, r.right, r.bottom};
  };
  auto saved = [] {
    std::ifstream in(window_state_file());
    return json::parse(in, nullptr, false);
  };
  fs::create_directories(window_state_file().parent_path());
  std::ofstream(window_state_file(), std::ios::binary) << "\x01garbage{";

  Product* product = &start();
  HWND window = product->window();
  ASSERT_TRUE(window);
  EXPECT_EQ(client_of(window).right, 1200);
  EXPECT_EQ(client_of(window).bottom, 800);
  const std::string line = "window state ignored (" + local_app_data() +
                           "\\com.zelkora.merchant\\window-state.json): not JSON\n";
  std::string err = product->err();
  std::erase(err, '\r');  // the program's standard error is in text mode
  EXPECT_EQ(err, line);
  ::SetWindowPos(window, nullptr, 120, 90, 1000, 700, SWP_NOZORDER | SWP_NOACTIVATE);
  const auto moved = frame_of(window);
  const RECT moved_client = client_of(window);
  EXPECT_EQ(product->close(), std::optional<DWORD>(0));
  json state = saved();
  EXPECT_EQ(state.value("width", 0), moved_client.right) << state.dump();
  EXPECT_EQ(state.value("height", 0), moved_client.bottom) << state.dump();
  EXPECT_EQ(state.value("x", 0), 120) << state.dump();
  EXPECT_EQ(state.value("y", 0), 90) << state.dump();
  EXPECT_EQ(state.value("maximized", true), false) << state.dump();

  product = &start();
  window = product->window();
  ASSERT_TRUE(window);
  EXPECT_EQ(frame_of(window), moved);
  ::ShowWindow(window, SW_MAXIMIZE);
  EXPECT_TRUE(::IsZoomed(window));
  ::ShowWindow(window, SW_MINIMIZE);
  EXPECT_TRUE(::IsIconic(window));
  EXPECT_EQ(product->close(), std::optional<DWORD>(0));
  state = saved();
  EXPECT_EQ(state.value("maximized", false), true) << state.dump();
  EXPECT_EQ(state.value("width", 0), moved_client.right)
      << "the normal size, not the maximized one";

  product = &start();
  window = product->window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(::IsZoomed(window));
  EXPECT_FALSE(::IsIconic(window));
  ::ShowWindow(window, SW_RESTORE);
  EXPECT_EQ(frame_of(window), moved);
  EXPECT_EQ(client_of(window).right, moved_client.right);
  EXPECT_EQ(product->close(), std::optional<DWORD>(0));
  EXPECT_EQ(saved().value("maximized", true), false);

  std::ofstream(window_state_file(), std::ios::binary | std::ios::trunc)
      << json{{"format", 1}, {"window", "main"}, {"width", 1000},      {"height", 700},
              {"x", 50000},  {"y", 40000},       {"maximized", false}, {"monitor", "gone"}}
             .dump();
  product = &start();
  window = product->window();
  ASSERT_TRUE(window);
  HMONITOR on = ::MonitorFromWindow(window, MONITOR_DEFAULTTONULL);
  ASSERT_NE(on, nullptr) << "the window is on no monitor";
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(::GetMonitorInfoW(on, &monitor));
  const auto frame = frame_of(window);
  EXPECT_GE(frame[0], monitor.rcWork.left);
  EXPECT_GE(frame[1], monitor.rcWork.top);
  EXPECT_LE(frame[2], monitor.rcWork.right);
  EXPECT_LE(frame[3], monitor.rcWork.bottom);
  EXPECT_EQ(product->err(), "");
  EXPECT_EQ(product->close(), std::optional<DWORD>(0));
}

// A profile folder that cannot be made (a file holds its name) ends the start: the system's
// reason on standard error, exit code 1, and the engine never started.
TEST_F(WindowHost, AnUnusableProfileFolderEndsTheStartWithItsReason) {
  const fs::path profile = window_state_file().parent_path();
  std::error_code ignored;
  fs::remove_all(profile, ignored);
  std::ofstream(profile) << "not a folder";
  std::optional<DWORD> code;
  std::string err;
  std::vector<json> lines;
  {
    Product product;
    ASSERT_TRUE(product.started());
    code = product.wait_exit();
    err = product.err();
    lines = product.log();
  }
  fs::remove(profile, ignored);
  EXPECT_EQ(code, std::optional<DWORD>(1));
  // The reason is the system's text for ERROR_DIRECTORY, in the system's words.
  const std::string line =
      "Failed to setup app: error encountered during setup hook: failed to create the profile "
      "folder " +
      local_app_data() + "\\com.zelkora.merchant: ";
  EXPECT_EQ(err.substr(0, line.size()), line) << err;
  EXPECT_TRUE(std::regex_match(err.substr(std::min(line.size(), err.size())),
                               std::regex(R"re([^\r\n]+ \(os error 267\)\r?\n)re")))
      << err;
  EXPECT_EQ(index_of(lines,
                     [](const json& j) {
                       return is_call(j, "CreateWebViewEnvironmentWithOptionsInternal");
                     }),
            lines.size())
      << "the engine was started without a profile folder";
}

// The loader finds the runtime as the installed one when no folder is named: the stable
// channel's EBWebView value, HKLM first, then HKCU, in the 32-bit view.
TEST_F(WindowHost, FindsTheInstalledRuntimeThroughTheRegistry) {
  for (auto route : {Product::Route::kMachineRegistry, Product::Route::kUserRegistry}) {
    SCOPED_TRACE(route == Product::Route::kMachineRegistry ? "HKLM" : "HKCU");
    Product& product = start(route);
    const auto lines = product.log();
    const std::size_t created = index_of(lines, [](const json& j) {
      return is_call(j, "CreateWebViewEnvironmentWithOptionsInternal");
    });
    ASSERT_LT(created, lines.size());
    EXPECT_EQ(lines[created]["runtime_type"], 0);
    EXPECT_EQ(product.close(), std::optional<DWORD>(0));
    EXPECT_EQ(faults(product.log()), std::vector<json>{});
    product_.reset();
  }
}

TEST_F(WindowHost, ClosingTheWindowEndsWithZeroAndLeavesNothingOfTheEngineBehind) {
  Product& product = start();
  EXPECT_EQ(product.close(), std::optional<DWORD>(0));
  EXPECT_EQ(product.err(), "");
  const json exit = product.wait_for([](const json& j) { return j.contains("exit"); },
                                     "the engine library's exit report");
  EXPECT_EQ(exit["exit"]["live"], json::object()) << "engine objects the host never released";
  EXPECT_EQ(exit["exit"]["open_deferrals"], 0);
  const auto lines = product.log();
  EXPECT_LT(index_of(lines, [](const json& j) { return is_call(j, "Controller::Close"); }),
            lines.size());
}

// ---- links and later launches ----------------------------------------------------------------

// The dashboard's pages the window was sent to, in order, from log index `from` on.
std::vector<std::string> navigations(const std::vector<json>& lines, std::size_t from = 0) {
  std::vector<std::string> uris;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (is_call(lines[i], "Navigate")) uris.push_back(lines[i]["uri"]);
  }
  return uris;
}

// Later launches while the window is minimized: each ends with 0 and brings the window back,
// shown, restored and focused; a link among its arguments becomes one navigation to the
// consume page, anything else none.
TEST_F(WindowHost, LaterLaunchesBringTheWindowForwardAndTheirLinksReachIt) {
  Product& product = start();
  HWND window = product.window();
  ASSERT_TRUE(window);
  const std::size_t before = product.log().size();
  struct Case {
    const wchar_t* arguments;
    const char* consumed;  // the consume page's query, or null for no navigation
  };
  const Case cases[] = {
      {L"", nullptr},
      {L"\"zelkora://orders/open?id=42&from=mail\"", "id=42&from=mail"},
      {L"\"https://dashboard.zelkora.com/orders\"", nullptr},
      {L"\"zelkora://settings\"", ""},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.arguments));
    ::ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(::IsIconic(window));
    EXPECT_EQ(product.launch_again(c.arguments), std::optional<DWORD>(0));
    // The running instance has handled the record when the launch ends.
    EXPECT_FALSE(::IsIconic(window));
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_EQ(::GetForegroundWindow(), window);
    if (c.consumed != nullptr) {
      expected.push_back(std::string(kDashboard) + "/desktop/consume?" + c.consumed);
      product.wait_for(
          [&](const json& j) { return is_call(j, "Navigate") && j["uri"] == expected.back(); },
          "the navigation to " + expected.back(), before);
    }
  }
  EXPECT_EQ(navigations(product.log(), before), expected);
}

// A link the first launch was started with reaches the window too.
TEST_F(WindowHost, AStartLinkReachesTheWindow) {
  Product& product = start(Product::Route::kVariable, L"\"zelkora://orders/open?id=7\"");
  const std::string consume = std::string(kDashboard) + "/desktop/consume?id=7";
  product.wait_for([&](const json& j) { return is_call(j, "Navigate") && j["uri"] == consume; },
                   "the start link's navigation");
  HWND window = product.window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(::IsWindowVisible(window));
  const auto uris = navigations(product.log());
  EXPECT_EQ(std::count(uris.begin(), uris.end(), consume), 1);
}

// What a later launch does, seen through the grant it calls: the running instance's process
// gets the right to come forward while its window is still minimized, that is before the
// record reaches it, and once for one hand-off.
struct GrantSeen {
  int calls = 0;
  DWORD process_id = 0;
  bool window_was_minimized = false;
  HWND window = nullptr;
};
GrantSeen g_grant_seen;

BOOL WINAPI record_grant(DWORD process_id) {
  ++g_grant_seen.calls;
  g_grant_seen.process_id = process_id;
  g_grant_seen.window_was_minimized = ::IsIconic(g_grant_seen.window) != FALSE;
  return TRUE;
}

TEST_F(WindowHost, ALaterLaunchGrantsTheForegroundBeforeHandingOver) {
  Product& product = start();
  HWND window = product.window();
  ASSERT_TRUE(window);
  ::ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(::IsIconic(window));
  g_grant_seen = GrantSeen{};
  g_grant_seen.window = window;
  const std::vector<std::string> args = {"zelkora-merchant.exe", "zelkora://orders/open?id=5"};
  const auto previous = zk::host::win32::replace_foreground_grant(&record_grant);
  auto claimed = zk::host::single_instance::claim_instance(
      "com.zelkora.merchant", zk::host::handoff::kLaunchRecordKind,
      zk::host::handoff::launch_text("C:\\", args), {});
  zk::host::win32::replace_foreground_grant(previous);
  ASSERT_TRUE(claimed) << claimed.error().message;
  EXPECT_EQ(claimed->role, zk::host::single_instance::Role::kHandedOff);
  EXPECT_EQ(g_grant_seen.calls, 1);
  EXPECT_EQ(g_grant_seen.process_id, product.id()) << "the right went to another process";
  EXPECT_TRUE(g_grant_seen.window_was_minimized) << "the record went before the right";
  EXPECT_FALSE(::IsIconic(window));
  EXPECT_EQ(::GetForegroundWindow(), window);
  const std::string consume = std::string(kDashboard) + "/desktop/consume?id=5";
  product.wait_for([&](const json& j) { return is_call(j, "Navigate") && j["uri"] == consume; },
                   "the handed-over link's navigation");
}

// ---- permissions ----------------------------------------------------------------------------

// Where the product keeps its answers to the notification prompt.
fs::path permissions_file() {
  return fs::path(local_app_data()) / "com.zelkora.merchant" / "permissions.json";
}

// The visible dialogs (task dialogs, message boxes) of a process.
std::vector<HWND> dialogs_of(DWORD process_id) {
  std::vector<HWND> dialogs;
  for (HWND w : windows_of(process_id)) {
    if (::IsWindowVisible(w) && class_of(w) == L"#32770") dialogs.push_back(w);
  }
  return dialogs;
}

// The texts of a window's children, joined.
std::string child_texts(HWND window) {
  std::string texts;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM l) -> BOOL {
        wchar_t text[512];
        const int n = ::GetWindowTextW(child, text, 512);
        const auto length = static_cast<std::size_t>(n > 0 ? n : 0);
        *reinterpret_cast<std::string*>(l) += narrow(std::wstring(text, length)) + "\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// Waits for the product's notification prompt, checks what it asks and presses `button`.
void answer_prompt(const Product& product, int button) {
  auto prompt = wait_until<HWND>([&]() -> std::optional<HWND> {
    auto dialogs = dialogs_of(product.id());
    return dialogs.empty() ? std::nullopt : std::optional<HWND>(dialogs.front());
  });
  ASSERT_TRUE(prompt) << "no notification prompt appeared";
  wchar_t title[64];
  ::GetWindowTextW(*prompt, title, 64);
  EXPECT_EQ(narrow(title), "Notifications");
  EXPECT_NE(child_texts(*prompt).find("Allow notifications from dashboard.zelkora.com?"),
            std::string::npos)
      << child_texts(*prompt);
  ::SendMessageW(*prompt, TDM_CLICK_BUTTON, static_cast<WPARAM>(button), 0);
}

constexpr int kAllowButton = 100;
constexpr int kBlockButton = 101;
constexpr int kNotifications = 4;

json notification_request() { return {{"do", "permission"}, {"kind", kNotifications}}; }

// Camera, microphone, location, sensors, clipboard and kinds newer than the host are refused
// at once, from the dashboard page too; so are notifications asked for by any other site.
TEST_F(WindowHost, PermissionRequestsAreRefusedWithoutAPromptButTheDashboardsNotifications) {
  std::error_code ignored;
  fs::remove(permissions_file(), ignored);
  Product& product = start();
  struct Case {
    int kind;
    const char* requester;  // empty: the dashboard page itself
  };
  const Case cases[] = {
      {0, ""},
      {1, ""},
      {2, ""},
      {3, ""},
      {5, ""},
      {6, ""},
      {7, ""},
      {8, ""},
      {12, ""},
      {kNotifications, "https://ads.example.net/"},
      {kNotifications, "https://dashboard.zelkora.com.evil.example/"},
      {kNotifications, "http://dashboard.zelkora.com/"},
      {kNotifications, "https://dashboard.zelkora.com:8443/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.requester);
    // A prompt would hold the command until it is answered: the answer comes at once.
    const json done = product.play({{"do", "permission"}, {"kind", c.kind}, {"uri", c.requester}});
    EXPECT_EQ(done["permission"]["state"], "deny");
    EXPECT_EQ(done["permission"]["answers"], 1);
  }
  EXPECT_TRUE(dialogs_of(product.id()).empty());
  EXPECT_FALSE(fs::exists(permissions_file())) << "a refusal without a prompt is not kept";
}

// The dashboard's notification request is put to the user once: a prompt closed without an
// answer refuses and asks again, an answer is kept in the profile and given from then on,
// also after a restart.
TEST_F(WindowHost, TheDashboardsNotificationRequestIsAskedOnceAndTheAnswerKept) {
  std::error_code ignored;
  fs::remove(permissions_file(), ignored);
  {
    Product& product = start();
    int tag = product.send(notification_request());
    answer_prompt(product, IDCANCEL);
    EXPECT_EQ(product.finished(tag)["permission"]["state"], "deny");
    EXPECT_FALSE(fs::exists(permissions_file()));

    tag = product.send(notification_request());
    answer_prompt(product, kBlockButton);
    EXPECT_EQ(product.finished(tag)["permission"]["state"], "deny");
    std::ifstream in(permissions_file());
    EXPECT_EQ(json::parse(in), json({{"notifications", {{kDashboard, false}}}}));
    EXPECT_EQ(product.play(notification_request())["permission"]["state"], "deny");
    EXPECT_TRUE(dialogs_of(product.id()).empty());
    EXPECT_EQ(product.close(), std::optional<DWORD>(0));
  }
  fs::remove(permissions_file(), ignored);
  {
    Product& product = start();
    const int tag = product.send(notification_request());
    answer_prompt(product, kAllowButton);
    EXPECT_EQ(product.finished(tag)["permission"]["state"], "allow");
    EXPECT_EQ(product.play(notification_request())["permission"]["state"], "allow");
    EXPECT_EQ(product.close(), std::optional<DWORD>(0));
  }
  Product& restarted = start();
  EXPECT_EQ(restarted.play(notification_request())["permission"]["state"], "allow");
  EXPECT_TRUE(dialogs_of(restarted.id()).empty());
}

// A server certificate that is not trusted cancels the request, for the dashboard's page and
// for any other request: the engine's own page, which offers a way past it, never shows.
TEST_F(WindowHost, CertificateErrorsAreNeverPassed) {
  Product& product = start();
  for (const char* uri : {"https://dashboard.zelkora.com/", "https://dashboard.zelkora.com/api/x",
                          "https://cdn.example.net/app.js"}) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(product.play({{"do", "certificate_error"}, {"uri", uri}})["action"], "cancel");
  }
}

// ---- zoom and memory ------------------------------------------------------------------------

fs::path zoom_file() { return fs::path(local_app_data()) / "com.zelkora.merchant" / "zoom-level"; }

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<double> zoom_factors_given(const std::vector<json>& lines) {
  std::vector<double> factors;
  for (const auto& j : lines) {
    if (is_call(j, "Controller::put_ZoomFactor")) factors.push_back(j["factor"]);
  }
  return factors;
}

// The user's zoom is kept in the profile and given back, before the first page, at the next
// start; a first start gives none, and neither does a file that holds no usable factor.
TEST_F(WindowHost, ZoomIsKeptAcrossStarts) {
  std::error_code ignored;
  fs::remove(zoom_file(), ignored);
  {
    Product& product = start();
    EXPECT_EQ(zoom_factors_given(product.log()), std::vector<double>{});
    product.play({{"do", "zoom"}, {"factor", 1.25}});
    const auto kept = wait_until<bool>([]() -> std::optional<bool> {
      if (file_text(zoom_file()) == "1.25\n") return true;
      return std::nullopt;
    });
    EXPECT_TRUE(kept) << "the zoom file holds \"" << file_text(zoom_file()) << "\"";
    EXPECT_EQ(product.close(), std::optional<DWORD>(0));
  }
  {
    Product& product = start();
    const auto lines = product.log();
    EXPECT_EQ(zoom_factors_given(lines), std::vector<double>{1.25});
    EXPECT_LT(
        index_of(lines, [](const json& j) { return is_call(j, "Controller::put_ZoomFactor"); }),
        index_of(lines, [](const json& j) { return is_call(j, "Navigate"); }));
    EXPECT_EQ(product.close(), std::optional<DWORD>(0));
  }
  for (const char* unusable : {"zoom\n", "0.1\n", "1.25 1.5\n", "nan\n"}) {
    SCOPED_TRACE(unusable);
    std::ofstream(zoom_file(), std::ios::binary) << unusable;
    Product& product = start();
    EXPECT_EQ(zoom_factors_given(product.log()), std::vector<double>{});
    EXPECT_EQ(product.close(), std::optional<DWORD>(0));
  }
}

// Minimized, the window lowers the engine's memory target; shown again it puts it back.
// Resizing and maximizing leave it alone.
TEST_F(WindowHost, TheMemoryTargetIsLowOnlyWhileTheWindowIsMinimized) {
  Product& product = start();
  HWND window = product.window();
  ASSERT_TRUE(window);
  auto targets = [&product] {
    std::vector<std::string> levels;
    for (const auto& j : product.log()) {
      if (is_call(j, "put_MemoryUsageTargetLevel")) levels.push_back(j["level"]);
    }
    return levels;
  };
  ::SetWindowPos(window, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(window, SW_MAXIMIZE);
  ::ShowWindow(window, SW_RESTORE);
  ::ShowWindow(window, SW_MINIMIZE);
  product.wait_for([](const json& j) { return is_call(j, "put_MemoryUsageTargetLevel"); },
                   "the memory target lowered");
  EXPECT_EQ(targets(), std::vector<std::string>{"low"});
  ::ShowWindow(window, SW_RESTORE);
  const auto both = wait_until<bool>([&]() -> std::optional<bool> {
    if (targets().size() >= 2) return true;
    return std::nullopt;
  });
  EXPECT_TRUE(both) << "the memory target was not put back";
  EXPECT_EQ(targets(), (std::vector<std::string>{"low", "normal"}));
}

// ---- navigation -----------------------------------------------------------------------------

// The cases of the Linux navigation tests, as the engine raises them. `hops` are the URL and
// each redirect's target; `opened` is what reaches the browser (nothing when empty).
struct NavigationCase {
  const char* why;
  std::vector<std::string> hops;
  bool user;
  bool commits;
  std::string opened;
};

TEST_F(WindowHost, NavigationsAreDecidedBeforeTheirRequestIsSent) {
  const std::string d = kDashboard;
  const std::string o = kOutside;
  const std::vector<NavigationCase> cases = {
      {"a click on an outside link",
       {o + "/outside%20page.html?q=a%20b#frag"},
       true,
       false,
       o + "/outside%20page.html?q=a%20b#frag"},
      {"the dashboard's start page",
       {d + "/desktop/start?x=1"},
       true,
       false,
       d + "/desktop/start?x=1"},
      {"a form posted to the start page",
       {d + "/desktop/start?via=post"},
       true,
       false,
       d + "/desktop/start?via=post"},
      {"an outside form sent with GET",
       {o + "/outside%20page.html?a=1+2"},
       true,
       false,
       o + "/outside%20page.html?a=1+2"},
      {"a script going to the start page",
       {d + "/desktop/start?token=once#f"},
       false,
       false,
       d + "/desktop/start?token=once#f"},
      {"an unreachable outside server",
       {"https://127.0.0.1:9/down%20site?d=1#top"},
       true,
       false,
       "https://127.0.0.1:9/down%20site?d=1#top"},
      {"prefix /desktop/started", {d + "/desktop/started"}, true, false, d + "/desktop/started"},
      {"a label appended to the domain",
       {"https://zelkora.com.evil.net/"},
       true,
       false,
       "https://zelkora.com.evil.net/"},
      {"an http IP host", {"http://192.168.1.10/"}, false, false, "http://192.168.1.10/"},
      {"an inside link", {d + "/inside.html?from=nav"}, true, true, ""},
      {"the domain itself", {"https://zelkora.com/x"}, true, true, ""},
      {"not the start prefix", {d + "/desktop/star"}, true, true, ""},
      {"the consume target", {d + "/desktop/consume?a=1&b=2"}, false, true, ""},
      {"about", {"about:blank"}, false, true, ""},
      {"data", {"data:text/html,<p>hi</p>"}, true, true, ""},
      {"the custom scheme", {"zelkora://x?a=1"}, true, true, ""},
      {"a redirect from inside to outside",
       {d + "/leave-by-redirect", o + "/outside%20page.html?via=redirect"},
       true,
       false,
       o + "/outside%20page.html?via=redirect"},
      {"each redirect hop decided",
       {d + "/leave-by-redirect", d + "/second-hop?n=2", d + "/desktop/start?r=1"},
       true,
       false,
       d + "/desktop/start?r=1"},
      {"a redirect within the dashboard", {d + "/old", d + "/new?moved=1"}, true, true, ""},
  };
  Product& product = start();
  std::string page = std::string(kDashboard) + "/";
  std::vector<std::string> expected_opened;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::size_t from = product.log().size();
    const json done =
        product.play({{"do", "navigate"},
                      {"uri", c.hops.front()},
                      {"redirects", std::vector<std::string>(c.hops.begin() + 1, c.hops.end())},
                      {"user", c.user}});
    EXPECT_EQ(done["outcome"], c.commits ? "committed" : "cancelled");
    if (c.commits) page = c.hops.back();
    EXPECT_EQ(done["source"], page) << "the page the window shows afterwards";
    // Requests went out exactly for the hops before the refused one.
    std::vector<std::string> requested;
    const auto lines = product.log();
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].contains("request")) requested.push_back(lines[i]["request"]["uri"]);
    }
    std::vector<std::string> allowed_hops(c.hops.begin(),
                                          c.commits ? c.hops.end() : c.hops.end() - 1);
    EXPECT_EQ(requested, allowed_hops);
    if (!c.opened.empty()) expected_opened.push_back(c.opened);
  }
  // What reached the browser: each refused web page once, with its full URL.
  auto all_opened =
      wait_until<std::vector<std::string>>([&]() -> std::optional<std::vector<std::string>> {
        auto now = product.opened();
        return now.size() >= expected_opened.size() ? std::optional(now) : std::nullopt;
      });
  ASSERT_TRUE(all_opened) << "the browser got " << json(product.opened()).dump() << " of "
                          << json(expected_opened).dump();
  std::sort(all_opened->begin(), all_opened->end());
  std::sort(expected_opened.begin(), expected_opened.end());
  EXPECT_EQ(*all_opened, expected_opened);
}

TEST_F(WindowHost, APageOpensAFewOutsidePagesWithoutTheUserAndTheUserAlways) {
  Product& product = start();
  const std::string o = kOutside;
  for (int i = 0; i < 6; ++i) {
    const json done = product.play(
        {{"do", "navigate"}, {"uri", o + "/page?n=" + std::to_string(i)}, {"user", false}});
    EXPECT_EQ(done["outcome"], "cancelled") << i;
  }
  const json done =
      product.play({{"do", "new_window"}, {"uri", o + "/page?by=user"}, {"user", true}});
  ASSERT_TRUE(done.is_object());
  // Each opening runs on a thread of its own: the browser gets them in any order.
  auto opened =
      wait_until<std::vector<std::string>>([&]() -> std::optional<std::vector<std::string>> {
        auto now = product.opened();
        return now.size() >= 4 ? std::optional(now) : std::nullopt;
      });
  ASSERT_TRUE(opened) << "the browser got " << json(product.opened()).dump();
  std::sort(opened->begin(), opened->end());
  EXPECT_EQ(*opened, (std::vector<std::string>{o + "/page?by=user", o + "/page?n=0",
                                               o + "/page?n=1", o + "/page?n=2"}));
}

TEST_F(WindowHost, TheLocalHostsAreAnsweredOnEveryPortAndNeverSent) {
  Product& product = start();
  for (const std::string uri :
       {"http://zelkora.localhost:8080/index.html", "https://zelkora.localhost:8443/",
        "https://ipc.localhost/", "http://ipc.localhost:9/x"}) {
    SCOPED_TRACE(uri);
    const json done =
        product.play({{"do", "resource"}, {"uri", uri}, {"method", "GET"}, {"context", 1}});
    const json& response = done["response"];
    ASSERT_TRUE(response.is_object()) << done.dump();
    EXPECT_FALSE(response.contains("sent")) << "the request went to the network";
    EXPECT_EQ(response["status"], 404);
  }
}

TEST_F(WindowHost, NewWindowRequestsNeverMakeASecondWindow) {
  struct Case {
    const char* why;
    std::string uri;
    bool navigates;  // this window goes there
    bool opened;     // the browser gets it
  };
  const std::vector<Case> cases = {
      {"window.open of an outside page", std::string(kOutside) + "/outside%20page.html?via=open#f",
       false, true},
      {"window.open of a dashboard page", std::string(kDashboard) + "/inside.html?via=open", true,
       false},
      {"window.open of the start page", std::string(kDashboard) + "/desktop/start?w=1", false,
       true},
      {"a javascript: URL", "javascript:document.body.innerHTML='x'", false, false},
      {"about:blank", "about:blank", false, false},
  };
  Product& product = start();
  std::vector<std::string> expected_opened;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::size_t from = product.log().size();
    const json done = product.play({{"do", "new_window"}, {"uri", c.uri}, {"user", true}});
    EXPECT_EQ(done["engine_window_opened"], false) << "the engine opened a window of its own";
    EXPECT_EQ(done["new_window_given"], false);
    if (c.navigates) {
      product.wait_for(
          [&](const json& j) {
            return j.value("outcome", "") == "committed" && j["source"] == c.uri;
          },
          "the window loading " + c.uri, from);
    } else {
      const auto lines = product.log();
      EXPECT_EQ(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                              [](auto& j) { return is_call(j, "Navigate"); }),
                0);
    }
    if (c.opened) expected_opened.push_back(c.uri);
  }
  // Only what the cases expect reached the browser, and the process has one window.
  auto opened =
      wait_until<std::vector<std::string>>([&]() -> std::optional<std::vector<std::string>> {
        auto now = product.opened();
        return now.size() >= expected_opened.size() ? std::optional(now) : std::nullopt;
      });
  ASSERT_TRUE(opened);
  std::sort(opened->begin(), opened->end());
  std::sort(expected_opened.begin(), expected_opened.end());
  EXPECT_EQ(*opened, expected_opened);
}

// ---- the bridge -----------------------------------------------------------------------------

bool has_header(const json& response, const std::string& line) {
  return response["headers"].get<std::string>().find(line) != std::string::npos;
}

TEST_F(WindowHost, SchemeCallsAreRefusedForTheDashboardAndRunForTheLocalOrigin) {
  Product& product = start();
  const std::string key = invoke_key();
  struct Case {
    std::string origin;
    std::string command;
    const char* marker;
    std::string body;
  };
  const std::string d = kDashboard;
  const std::string local = kLocalOrigin;
  const auto refused = [](const std::string& c) {
    return json("Command " + c + " not allowed by ACL").dump();
  };
  const std::vector<Case> cases = {
      {d, "plugin:window|title", "error", refused("plugin:window|title")},
      {d, "plugin:opener|open_url", "error", refused("plugin:opener|open_url")},
      {d, "plugin:event|listen", "error", refused("plugin:event|listen")},
      {d, "plugin:nosuch|x", "error", refused("plugin:nosuch|x")},
      {d, "unknown_bare", "error", refused("unknown_bare")},
      {d, "plugin:window", "error", refused("plugin:window")},
      {local, "plugin:window|title", "ok", json("Zelkora Merchant").dump()},
      {local, "unknown_bare", "error", json("Command unknown_bare not found").dump()},
      {local, "plugin:nosuch|x", "error", refused("plugin:nosuch|x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " " + c.command);
    const json done = product.play(scheme_call(c.origin, c.command, key));
    const json& response = done["response"];
    ASSERT_TRUE(response.is_object()) << done.dump();
    EXPECT_EQ(response["status"], 200);
    EXPECT_TRUE(has_header(response, std::string("Zk-Response: ") + c.marker)) << response.dump();
    EXPECT_EQ(response["body"], c.body);
  }
  // Not POST or OPTIONS: 405 with its text.
  json get = scheme_call(kDashboard, "plugin:window|title", key);
  get["method"] = "GET";
  const json answer = product.play(get)["response"];
  EXPECT_EQ(answer["status"], 405);
  EXPECT_EQ(answer["body"], "only POST and OPTIONS are allowed");
  EXPECT_EQ(product.err(), "") << "refusals write nothing";
}

TEST_F(WindowHost, TheLocalOriginServesTheForwardingPage) {
  Product& product = start();
  const json done = product.play({{"do", "resource"},
                                  {"uri", std::string(kLocalOrigin) + "/any/path?x=1"},
                                  {"method", "GET"},
                                  {"context", 1}});
  const json& response = done["response"];
  ASSERT_TRUE(response.is_object()) << done.dump();
  EXPECT_EQ(response["status"], 200);
  EXPECT_NE(response["body"].get<std::string>().find(
                "location.replace(\"https://dashboard.zelkora.com\")"),
            std::string::npos);
  EXPECT_TRUE(has_header(response, "Content-Type: text/html")) << response.dump();
}

// A message as the bridge script posts it (a JSON text sent as a string).
json message(const std::string& source, const std::string& command, int callback,
             const std::string& token, const std::string& key) {
  const json body = {
      {"cmd", command},
      {"callback", callback},
      {"error", callback + 1},
      {"payload", json::object()},
      {"options",
       {{"headers", json::object()}, {"customProtocolIpcBlocked", true}, {"document", token}}},
      {"invokeKey", key}};
  return {{"do", "message"}, {"source", source}, {"json", json(body.dump()).dump()}};
}

// The replies the host ran in the page: (token, id, value) of each __ZK_IPC_REPLY__ call.
std::vector<json> replies(const std::vector<json>& lines) {
  std::vector<json> out;
  static const std::regex reply(R"re(^window\.__ZK_IPC_REPLY__\(("[0-9a-f]*"),(\d+),(.*)\)$)re");
  for (const auto& j : lines) {
    if (!is_call(j, "ExecuteScript")) continue;
    std::smatch m;
    const std::string script = j["script"];
    if (!std::regex_match(script, m, reply)) continue;
    out.push_back(json::array({json::parse(m[1].str()), std::stoi(m[2]), json::parse(m[3].str())}));
  }
  return out;
}

TEST_F(WindowHost, MessagesFromTheDashboardAreRefusedAndForgedOrBrokenOnesGetNothing) {
  Product& product = start();
  const std::string key = invoke_key();
  const std::string token = document_token();
  const std::string page = std::string(kDashboard) + "/";
  auto reply_to = [&](int id) {
    return product.wait_for(
        [&](const json& j) {
          auto r = replies({j});
          return !r.empty() && r[0][1] == id;
        },
        "a reply to call " + std::to_string(id));
  };

  // The dashboard's document: refused with the command's text, to the error function.
  product.play(message(page, "plugin:window|title", 10, token, key));
  reply_to(11);
  // A forged key: dropped, one line on the error stream, no reply.
  std::string forged = key;
  forged[0] = forged[0] == 'a' ? 'b' : 'a';
  product.play(message(page, "plugin:window|title", 20, token, forged));
  // Unreadable messages: dropped, the reason in the page's console, no reply.
  for (const char* broken :
       {"not json", "{}", "[1,2]", "{\"cmd\":\"plugin:window|title\",\"callback\":1}", "\"\""}) {
    SCOPED_TRACE(broken);
    const std::size_t from = product.log().size();
    product.play({{"do", "message"}, {"source", page}, {"json", json(broken).dump()}});
    product.wait_for(
        [](const json& j) {
          return is_call(j, "ExecuteScript") &&
                 j["script"].get<std::string>().starts_with("console.error(");
        },
        "the console line for a broken message", from);
  }
  // A message posted as an object, not as text: dropped the same way.
  product.play({{"do", "message"}, {"source", page}, {"json", "{\"cmd\":1}"}});
  // A stale document's token: nothing.
  product.play(message(page, "plugin:window|title", 30, std::string(32, '0'), key));
  // Still alive and answering: the last call's reply comes after everything above.
  product.play(message(page, "plugin:window|title", 40, token, key));
  reply_to(41);
  ASSERT_TRUE(product.alive());
  const auto all = replies(product.log());
  ASSERT_EQ(all.size(), 2u) << json(all).dump();
  EXPECT_EQ(all[0], json::array({token, 11, "Command plugin:window|title not allowed by ACL"}));
  EXPECT_EQ(all[1], json::array({token, 41, "Command plugin:window|title not allowed by ACL"}));
  EXPECT_EQ(product.err(), std::string(kKeyMismatchLine) + "\r\n");
}

// ---- the window's own notices ---------------------------------------------------------------

constexpr char kNoticePrefix[] = "https://zelkora.localhost/zk-notice/";
constexpr char kLinePrefix[] = "the dashboard page could not be loaded (";

bool is_document(const json& j) { return j.contains("document"); }
bool is_notice_document(const json& j) {
  return is_document(j) && j["document"]["uri"].get<std::string>().starts_with(kNoticePrefix);
}

// The notice the window shows next, from log line `from` on: its page as the host served it,
// once the engine committed it as the window's document.
std::string notice_shown(const Product& product, std::size_t from, const std::string& what) {
  const json document = product.wait_for(is_notice_document, what, from);
  if (document.is_null()) return {};
  const std::string uri = document["document"]["uri"];
  for (const auto& j : product.log()) {
    if (j.contains("resource") && j["resource"]["uri"] == uri) {
      const json& response = j["resource"]["response"];
      EXPECT_EQ(response["status"], 200);
      EXPECT_TRUE(has_header(response, "Content-Security-Policy: default-src 'none'"))
          << response.dump();
      return response["body"];
    }
  }
  ADD_FAILURE() << "the notice " << uri << " was committed without the host serving it";
  return {};
}

// The stderr lines that report a failed load.
std::vector<std::string> failure_lines(const Product& product) {
  std::vector<std::string> lines;
  std::istringstream in(product.err());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with(kLinePrefix)) lines.push_back(line);
  }
  return lines;
}

// The window navigating to `uri` by itself (the host's Navigate), from log line `from` on: the
// index of the line after that call.
std::size_t navigates_to(const Product& product, const std::string& uri, std::size_t from,
                         const std::string& what) {
  auto match = [&](const json& j) { return is_call(j, "Navigate") && j["uri"] == uri; };
  if (product.wait_for(match, what, from).is_null()) return from;
  const auto lines = product.log();
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (match(lines[i])) return i + 1;
  }
  return from;
}

// The page `uri` arriving as the window's document (not the engine's error page), from log
// line `from` on.
void page_arrives(const Product& product, const std::string& uri, const std::string& what,
                  std::size_t from) {
  product.wait_for(
      [&](const json& j) {
        return is_document(j) && j["document"]["uri"] == uri &&
               !j["document"].value("error_page", false);
      },
      what, from);
}

// Each failed load of the dashboard shows our page (not the engine's) with the reason in the
// merchant's words, writes its reason once on stderr, and is tried again by itself, which
// brings the page back.
TEST_F(WindowHost, AFailedLoadShowsOurPageWithItsReasonAndIsTriedAgainByItself) {
  struct Case {
    json outcome;  // how the engine's load of the page goes
    std::string words;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{{"error", 13}},
       "The dashboard&#39;s address could not be found.",
       "address not found: host name not resolved"},
      {{{"error", 12}}, "The dashboard could not be reached.", "unreachable: cannot connect"},
      {{{"error", 10}},
       "The connection to the dashboard was cut off.",
       "connection cut off: connection reset"},
      {{{"error", 7}}, "The dashboard took too long to answer.", "timed out: connection timed out"},
      {{{"status", 502}}, "it answered with error 502", "the server answered 502"},
      {{{"status", 503}}, "it answered with error 503", "the server answered 503"},
  };
  Product& product = start();
  std::vector<std::string> expected_lines;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string page = std::string(kDashboard) + "/fault-" + std::to_string(++n);
    const std::size_t from = product.log().size();
    json command = c.outcome;
    command["do"] = "navigate";
    command["uri"] = page + "?token=secret";
    product.play(command);
    const std::string body = notice_shown(product, from, "our failed-load page");
    EXPECT_NE(body.find("<h1 id=\"title\">Can&#39;t reach the dashboard</h1>"), std::string::npos)
        << body;
    EXPECT_NE(body.find(c.words), std::string::npos) << body;
    EXPECT_NE(body.find("The window tries again by itself."), std::string::npos);
    EXPECT_NE(body.find("href=\"" + page + "?token=secret\">Try again</a>"), std::string::npos)
        << body;
    // The engine's page, when it made one, was replaced by ours at once: the next document
    // after it is our notice, and the host gave it no token of a dashboard document.
    const auto lines = product.log();
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (!is_document(lines[i]) || !lines[i]["document"].value("error_page", false)) continue;
      auto next = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end(),
                               is_document);
      ASSERT_NE(next, lines.end());
      EXPECT_TRUE(is_notice_document(*next)) << next->dump();
    }
    // Tried again by itself; the page that arrives ends the series.
    const std::size_t attempt =
        navigates_to(product, page + "?token=secret", from, "the load tried again by itself");
    page_arrives(product, page + "?token=secret", "the page arriving on the attempt", attempt);
    expected_lines.push_back(std::string(kLinePrefix) + c.reason + "): " + page);
  }
  EXPECT_EQ(failure_lines(product), expected_lines);
  EXPECT_TRUE(product.alive());
}

// While the network stays down the attempts fail too, but only the first failure of the
// series writes its line; once a page arrived, the next failure begins a new series.
TEST_F(WindowHost, OneLineForEachSeriesOfFailedLoads) {
  Product& product = start();
  const std::string page = std::string(kDashboard) + "/orders";
  product.play({{"do", "network"}, {"error", 11}});
  std::size_t from = product.log().size();
  product.play({{"do", "navigate"}, {"uri", page}});
  notice_shown(product, from, "our page for the lost connection");
  // The first attempt fails again: our page once more.
  from = navigates_to(product, page, from, "the first attempt");
  notice_shown(product, from, "our page after the first attempt");
  // The network is back: the next attempt brings the page.
  product.play({{"do", "network"}, {"error", nullptr}});
  from = navigates_to(product, page, from, "the second attempt");
  page_arrives(product, page, "the page arriving on the second attempt", from);
  const std::string line =
      std::string(kLinePrefix) + "unreachable: internet connection lost): " + page;
  EXPECT_EQ(failure_lines(product), std::vector<std::string>{line});
  // A new failure after the page arrived is a new series.
  product.play({{"do", "network"}, {"error", 11}});
  from = product.log().size();
  product.play({{"do", "navigate"}, {"uri", page}});
  notice_shown(product, from, "our page for the next failure");
  EXPECT_EQ(failure_lines(product), (std::vector<std::string>{line, line}));
}

// A load whose server takes the request and never answers is stopped at the window's load
// limit (30 s): our page says the dashboard took too long, and the load is tried again by
// itself, which brings the page once the server answers.
TEST_F(WindowHost, ALoadWithoutAnAnswerIsStoppedAtTheLimitAndTriedAgain) {
  constexpr auto kLoadLimit = 30s;
  Product& product = start();
  const std::string page = std::string(kDashboard) + "/reports?token=secret";
  product.play({{"do", "silent"}, {"silent", true}});
  std::size_t from = product.log().size();
  // The double finishes the command when the load ends: only sent, not waited for.
  product.send({{"do", "navigate"}, {"uri", page}});
  product.wait_for(
      [&](const json& j) { return j.contains("unanswered") && j["request"]["uri"] == page; },
      "the page's request, left unanswered", from);
  product.wait_for([](const json& j) { return is_call(j, "Stop"); },
                   "the load stopped at its limit", from, kLoadLimit + kBound);
  const std::string body = notice_shown(product, from, "our page for the load without an answer");
  EXPECT_NE(body.find("The dashboard took too long to answer."), std::string::npos) << body;
  EXPECT_NE(body.find("href=\"" + page + "\">Try again</a>"), std::string::npos) << body;
  // The server answers again: the attempt brings the page.
  product.play({{"do", "silent"}, {"silent", false}});
  from = navigates_to(product, page, from, "the load tried again by itself");
  page_arrives(product, page, "the page arriving on the attempt", from);
  EXPECT_EQ(failure_lines(product),
            std::vector<std::string>{std::string(kLinePrefix) + "no answer within 30 s): " +
                                     std::string(kDashboard) + "/reports"});
}

// A server whose certificate is not trusted gets no request and no way past: our page says
// the connection is not secure, its one link checks the certificate again, and nothing tries
// it again by itself.
TEST_F(WindowHost, ARefusedCertificateShowsOurPageWithNoWayPast) {
  Product& product = start();
  const std::string page = std::string(kDashboard) + "/";
  const std::size_t refused = product.log().size();
  std::size_t from = refused;
  product.play({{"do", "navigate"}, {"uri", page}, {"certificate", true}});
  const std::string body = notice_shown(product, from, "our page for the refused certificate");
  EXPECT_NE(body.find("This connection is not secure"), std::string::npos) << body;
  EXPECT_EQ(body.find("tries again"), std::string::npos) << body;
  const auto link = body.find("href=");
  ASSERT_NE(link, std::string::npos);
  EXPECT_EQ(body.substr(link, 6 + page.size() + 1), "href=\"" + page + "\"");
  EXPECT_EQ(body.find("href=", link + 1), std::string::npos) << "a second way out: " << body;
  // Another failure begins a series that is tried again after 2 s: by then an attempt of the
  // refused page would have come first.
  const std::string other = std::string(kDashboard) + "/other";
  from = product.log().size();
  product.play({{"do", "navigate"}, {"uri", other}, {"error", 12}});
  navigates_to(product, other, from, "the other page tried again by itself");
  const auto lines = product.log();
  for (std::size_t i = refused; i < lines.size(); ++i) {
    EXPECT_FALSE(is_call(lines[i], "Navigate") && lines[i]["uri"] == page)
        << "the refused page tried again";
  }
  EXPECT_EQ(failure_lines(product),
            (std::vector<std::string>{
                std::string(kLinePrefix) + "the certificate is not trusted): " + page,
                std::string(kLinePrefix) + "unreachable: cannot connect): " + other}));
}

// ---- the page's process ---------------------------------------------------------------------

TEST_F(WindowHost, AFailedPageProcessIsReloadedOnceAMinute) {
  Product& product = start();
  // A frame's process: the page itself lives on.
  std::size_t from = product.log().size();
  product.play({{"do", "process_failed"}, {"kind", 3}});
  product.play({{"do", "title"}, {"title", "after"}});
  auto reloads = [&](std::size_t since) {
    const auto lines = product.log();
    return std::count_if(
        lines.begin() + static_cast<std::ptrdiff_t>(since), lines.end(), [](const json& j) {
          return is_call(j, "Reload") || (is_call(j, "Navigate") &&
                                          !j["uri"].get<std::string>().starts_with(kNoticePrefix));
        });
  };
  EXPECT_EQ(reloads(from), 0);
  // The page's process: the page is loaded again, and gets its scripts and a new token.
  from = product.log().size();
  product.play({{"do", "process_failed"}, {"kind", 1}});
  product.wait_for([](const json& j) { return j.contains("done") && j["done"] == "reload"; },
                   "the page loaded again", from);
  EXPECT_EQ(reloads(from), 1);
  // Again within the minute: no reload loop, our page says what happened and offers to reload.
  from = product.log().size();
  product.play({{"do", "process_failed"}, {"kind", 1}});
  const std::string body = notice_shown(product, from, "our page for the stopped page");
  EXPECT_NE(body.find("The dashboard stopped working"), std::string::npos) << body;
  EXPECT_NE(body.find("The dashboard page stopped unexpectedly twice in a row."), std::string::npos)
      << body;
  EXPECT_NE(body.find(">Reload</a>"), std::string::npos) << body;
  EXPECT_NE(body.find("href=\"" + std::string(kDashboard)), std::string::npos) << body;
  EXPECT_EQ(reloads(from), 0);

  // Where the runtime tells why the process failed, our page says it.
  struct Case {
    json failure;
    std::string words;
  };
  const std::vector<Case> cases = {
      {{{"kind", 1}, {"reason", 5}},
       "The dashboard page used more memory than it may and was stopped twice in a row."},
      {{{"kind", 1}, {"reason", 2}}, "The dashboard page was stopped twice in a row."},
      {{{"kind", 1}, {"reason", 3}}, "The dashboard page stopped unexpectedly twice in a row."},
      {{{"kind", 2}, {"reason", 1}}, "The dashboard page stopped responding twice in a row."},
      {{{"kind", 2}}, "The dashboard page stopped responding twice in a row."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.dump());
    from = product.log().size();
    json command = c.failure;
    command["do"] = "process_failed";
    product.play(command);
    const std::string page = notice_shown(product, from, "our page for the stopped page");
    EXPECT_NE(page.find(c.words), std::string::npos) << page;
    EXPECT_EQ(reloads(from), 0);
  }
  EXPECT_TRUE(product.alive());
}

// What the window was sent to from log line `from` on, our notices aside: each Navigate's
// address, and "reload" for each Reload.
std::vector<std::string> loads_since(const Product& product, std::size_t from) {
  std::vector<std::string> loads;
  const auto lines = product.log();
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (is_call(lines[i], "Reload")) loads.push_back("reload");
    if (is_call(lines[i], "Navigate") &&
        !lines[i]["uri"].get<std::string>().starts_with(kNoticePrefix)) {
      loads.push_back(lines[i]["uri"]);
    }
  }
  return loads;
}

// A link whose page is still on its way (its server has not answered yet) when the page's
// process fails: the link is loaded again, not the page before it, which a reload would bring
// back while the link, perhaps with a one-time token, is lost. After a second failure within
// the minute our page's Reload goes to the link.
TEST_F(WindowHost, ALinkOnItsWayAsThePageProcessFailsStillReachesItsPage) {
  Product& product = start();
  // Sends a link while the servers keep silent: its navigation starts and waits for an answer.
  auto link_on_its_way = [&](const std::string& query) {
    const std::string link = std::string(kDashboard) + "/desktop/consume?" + query;
    product.play({{"do", "silent"}, {"silent", true}});
    const std::size_t from = product.log().size();
    EXPECT_EQ(product.launch_again(L"\"zelkora://orders/open?" +
                                   std::wstring(query.begin(), query.end()) + L"\""),
              std::optional<DWORD>(0));
    product.wait_for(
        [&](const json& j) { return j.contains("unanswered") && j["request"]["uri"] == link; },
        "the request of the link's page, left unanswered", from);
    product.play({{"do", "silent"}, {"silent", false}});
    return link;
  };

  const std::string first = link_on_its_way("id=1");
  std::size_t from = product.log().size();
  product.play({{"do", "process_failed"}, {"kind", 1}});
  product.wait_for(
      [&](const json& j) {
        return j.value("outcome", "") == "committed" && j["uri"] == first && j["source"] == first;
      },
      "the link's page arriving after the page's process failed", from);
  EXPECT_EQ(loads_since(product, from), std::vector<std::string>{first})
      << "the window was sent elsewhere than to the link";

  // Within the minute: no reload loop; our page says what happened and its Reload goes to the
  // link that was on its way.
  const std::string second = link_on_its_way("id=2");
  from = product.log().size();
  product.play({{"do", "process_failed"}, {"kind", 1}});
  const std::string body = notice_shown(product, from, "our page for the stopped page");
  EXPECT_NE(body.find("The dashboard stopped working"), std::string::npos) << body;
  EXPECT_NE(body.find("href=\"" + second + "\""), std::string::npos) << body;
  EXPECT_EQ(loads_since(product, from), std::vector<std::string>{});
  EXPECT_TRUE(product.alive());
}

}  // namespace
