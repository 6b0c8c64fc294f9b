// The Win32 services of the host inside one process: the single-instance mutex, window and
// record (one process can play both launches: a second CreateMutexW sees the first, and a
// record sent to a window of the calling thread is handled at once), scheme registration in
// the registry, the event loop, and the process helpers.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/backend.hpp"
#include "host/launch_handoff.hpp"
#include "host/native_parts.hpp"
#include "host/platform.hpp"
#include "win32.hpp"

namespace zk::host {
namespace {

using namespace std::chrono_literals;

// Names of this process's own objects, so that test programs running side by side never meet.
std::string unique_name(const char* what) {
  // The process id separates processes and the counter separates calls within one: in process 1234
  // the first call with "si" gives "com.zelkora.si1234n0". It is atomic so that calls from several
  // threads still get different numbers.
  static std::atomic<int> counter{0};
  return std::string("com.zelkora.") + what + std::to_string(::GetCurrentProcessId()) + "n" +
         std::to_string(counter++);
}

// Dereferences without a check, so the text must be valid UTF-8 without a NUL inside; to_wide
// refuses other input.
std::wstring wide(const std::string& text) { return *win32::to_wide(text); }

struct Received {
  std::uint32_t kind;
  std::string data;
};

// googletest builds a new fixture object for each test, so id_ and the mutex, class and window
// names derived from it are never shared between tests. The handlers refer to received_, a member,
// which outlives the claims held in the test bodies.
class SingleInstance : public testing::Test {
 protected:
  std::string id_ = unique_name("si");
  std::vector<Received> received_;

  // The text is copied into received_ because the view points into the sender's record, which is
  // only good during the call.
  single_instance::RecordHandler recorder() {
    return [this](std::uint32_t kind, std::string_view data) {
      received_.push_back({kind, std::string(data)});
    };
  }
  // Both class and title must match, and only top-level windows are searched. Null means that
  // there is no such window.
  HWND find_window() const {
    return ::FindWindowW(wide(id_ + "-sic").c_str(), wide(id_ + "-siw").c_str());
  }
  bool mutex_exists() const {
    // Opens but never creates, so asking cannot bring the mutex into being. The handle is closed
    // on return and does not keep the mutex alive for later checks.
    win32::UniqueHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, wide(id_ + "-sim").c_str()));
    return static_cast<bool>(mutex);
  }
};

// The record must be sent and not posted, since the receiver may use the data only while the call
// lasts. From the window's own thread the call runs its procedure directly, with no message loop.
// The result is the window's answer: 1 for a record taken or ignored, 0 for one refused.
LRESULT send_record(HWND window, ULONG_PTR kind, const void* data, DWORD bytes) {
  COPYDATASTRUCT record{};
  record.dwData = kind;
  record.cbData = bytes;
  record.lpData = const_cast<void*>(data);
  return ::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
}

TEST_F(SingleInstance, FirstLaunchHoldsTheMutexAndAHiddenHandOffWindow) {
  auto first = single_instance::claim_instance(id_, handoff::kLaunchRecordKind, "", recorder());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->role, single_instance::Role::kFirst);
  EXPECT_TRUE(mutex_exists());
  HWND window = find_window();
  ASSERT_NE(window, nullptr) << "no window of class " << id_ << "-sic named " << id_ << "-siw";
  const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
  for (DWORD flag :
       std::vector<DWORD>{WS_EX_NOACTIVATE, WS_EX_LAYERED, WS_EX_TOOLWINDOW, WS_EX_TRANSPARENT}) {
    EXPECT_EQ(ex_style & flag, flag) << std::hex << "extended style " << ex_style;
  }
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
  EXPECT_EQ(style & (WS_POPUP | WS_VISIBLE), static_cast<DWORD>(WS_POPUP | WS_VISIBLE));
  EXPECT_EQ(style & (WS_CAPTION | WS_CHILD | WS_THICKFRAME), 0u) << std::hex << style;
  // Asked for 0 x 0; the system may round a window created with a caption style up to its
  // minimum size. It is layered without attributes, so nothing of it is ever drawn.
  EXPECT_NE(::GetForegroundWindow(), window);
  // No parent or owner: the window is top-level, which FindWindowW needs to find it from a later
  // launch.
  EXPECT_EQ(::GetParent(window), nullptr);
  EXPECT_TRUE(received_.empty());
}

TEST_F(SingleInstance, LaterLaunchHandsItsRecordOverExactlyAndEnds) {
  auto first = single_instance::claim_instance(id_, handoff::kLaunchRecordKind, "", recorder());
  ASSERT_TRUE(first) << first.error().message;
  const std::string text = handoff::launch_text(
      "C:\\Work", std::vector<std::string>{"C:\\P.exe", "a|b", "", "zelkora://x?y=1"});
  // A null handler is enough for a launch that only hands over. The first instance's handler runs
  // inside this call, on the same thread, so received_ is already filled when it returns.
  auto later = single_instance::claim_instance(id_, handoff::kLaunchRecordKind, text, nullptr);
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->role, single_instance::Role::kHandedOff);
  EXPECT_EQ(later->ownership, nullptr);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].kind, handoff::kLaunchRecordKind);
  // Only the text and its NUL cross: no header, nothing after the NUL.
  EXPECT_EQ(received_[0].data, std::string("C:\\Work|C:\\P.exe|a|b||zelkora://x?y=1\0", 38));
  auto decoded = handoff::decode_launch_text(received_[0].data);
  EXPECT_EQ(decoded.cwd, "C:\\Work");
  // The bar inside "a|b" is not escaped, so four arguments come back as five. The empty one
  // survives as the gap between two bars.
  EXPECT_EQ(decoded.args, (std::vector<std::string>{"C:\\P.exe", "a", "b", "", "zelkora://x?y=1"}));
  // The running instance stays the first one.
  EXPECT_NE(find_window(), nullptr);
}

TEST_F(SingleInstance, RecordsOfAnotherKindAreAnsweredOneAndIgnored) {
  auto first = single_instance::claim_instance(id_, handoff::kLaunchRecordKind, "", recorder());
  ASSERT_TRUE(first) << first.error().message;
  const char text[] = "C:\\|x";
  // 0x10606 is 1542 with a higher bit set, so the kind has to be compared at its full width; cut
  // to 16 bits, it would look like 1542, the number between 1541 and 1543.
  for (ULONG_PTR kind : {ULONG_PTR{0}, ULONG_PTR{1541}, ULONG_PTR{1543}, ULONG_PTR{0x10606}}) {
    EXPECT_EQ(send_record(find_window(), kind, text, sizeof text), 1) << kind;
  }
  EXPECT_TRUE(received_.empty());
}

TEST_F(SingleInstance, RecordIsReadWithinItsLengthAndOversizedOnesAreRefusedUnread) {
  auto first = single_instance::claim_instance(id_, handoff::kLaunchRecordKind, "", recorder());
  ASSERT_TRUE(first) << first.error().message;
  // No NUL within the length: nothing past cbData is read.
  const char text[] = "C:\\a|bSECRET";
  // The length 6 covers just "C:\a|b". The rest of the array lies right behind it and would show
  // up in the received text if the length were not kept.
  EXPECT_EQ(send_record(find_window(), handoff::kLaunchRecordKind, text, 6), 1);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].data, "C:\\a|b");
  // One byte above the limit is answered 0 and never reaches the handler; the same buffer cut to
  // exactly the limit is taken below. The limit itself is thus still allowed.
  std::string big(handoff::kMaxDataBytes + 1, 'x');
  EXPECT_EQ(send_record(find_window(), handoff::kLaunchRecordKind, big.data(),
                        static_cast<DWORD>(big.size())),
            0);
  EXPECT_EQ(received_.size(), 1u) << "an oversized record reached the handler";
  big.resize(handoff::kMaxDataBytes);
  EXPECT_EQ(send_record(find_window(), handoff::kLaunchRecordKind, big.data(),
                        static_cast<DWORD>(big.size())),
            1);
  EXPECT_EQ(received_.size(), 2u) << "a record of exactly the limit was refused";
  // A null pointer is fine when the length is 0: the handler still runs, with an empty text.
  EXPECT_EQ(send_record(find_window(), handoff::kLaunchRecordKind, nullptr, 0), 1);
  ASSERT_EQ(received_.size(), 3u);
  EXPECT_EQ(received_[2].data, "");
}

TEST_F(SingleInstance, ExitCleanupReleasesTheMutexTheWindowAndTheHandler) {
  auto token = std::make_shared<int>(0);
  // The token is moved into the handler, which then holds the only strong reference. The weak
  // pointer therefore expires exactly when the handler is destroyed.
  std::weak_ptr<int> watched = token;
  auto first = single_instance::claim_instance(
      id_, handoff::kLaunchRecordKind, "",
      [token = std::move(token)](std::uint32_t, std::string_view) {});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_FALSE(watched.expired());
  // This one reset has to undo the whole claim: window, mutex handle and handler. A named mutex
  // vanishes with its last handle, so mutex_exists turning false shows that the handle was closed.
  first->ownership.reset();
  EXPECT_EQ(find_window(), nullptr);
  EXPECT_FALSE(mutex_exists());
  EXPECT_TRUE(watched.expired()) << "the hand-off context outlived its window";
  // The next launch is a first instance again.
  auto next = single_instance::claim_instance(id_, handoff::kLaunchRecordKind, "", recorder());
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->role, single_instance::Role::kFirst);
}

TEST_F(SingleInstance, MutexWithoutWindowRunsOnAsOrdinaryInstanceAndKeepsNoHandle) {
  // Holds the mutex without any hand-off window, so the launch below sees another instance but has
  // nobody to send its record to. It must still run, as kOrdinary and without ownership.
  win32::UniqueHandle other(::CreateMutexW(nullptr, TRUE, wide(id_ + "-sim").c_str()));
  ASSERT_TRUE(other);
  auto launch = single_instance::claim_instance(id_, handoff::kLaunchRecordKind, "x", recorder());
  ASSERT_TRUE(launch) << launch.error().message;
  EXPECT_EQ(launch->role, single_instance::Role::kOrdinary);
  EXPECT_EQ(launch->ownership, nullptr);
  EXPECT_EQ(find_window(), nullptr) << "an ordinary instance opened a hand-off window";
  ::ReleaseMutex(other.get());
  // This was the last handle outside claim_instance. If the ordinary launch had kept the one it
  // got while probing, the mutex would still exist.
  other.reset();
  EXPECT_FALSE(mutex_exists()) << "the ordinary instance keeps the other's mutex alive";
}

TEST_F(SingleInstance, HungInstanceEndsTheLaterLaunchWithinTheBound) {
  // The first instance's thread takes the instance and then stops answering messages.
  HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  win32::UniqueHandle release_owner(release);
  std::atomic<bool> claimed{false};
  std::thread first_thread([&] {
    // A window gets messages from other threads only while its own thread handles them, and this
    // thread goes on to wait on an event instead. The claim stays local to the thread because only
    // the thread that made a window can destroy it.
    auto first = single_instance::claim_instance(id_, handoff::kLaunchRecordKind, "", recorder());
    claimed = first.has_value();
    ::WaitForSingleObject(release, 60000);
  });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!claimed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(claimed) << "the first instance was not claimed within 20 s";

  const auto started = std::chrono::steady_clock::now();
  // 500 ms is the bound named in the expected message.
  auto later = single_instance::claim_instance(id_, handoff::kLaunchRecordKind, "C:\\|p", nullptr,
                                               single_instance::Timing{500ms, 2000ms});
  // Taken before the first thread is released, so its shutdown does not count towards the measured
  // wait.
  const auto waited = std::chrono::steady_clock::now() - started;
  ::SetEvent(release);
  // Joined before the assertions: a failing ASSERT leaves the function, and destroying a thread
  // that is still joinable ends the process.
  first_thread.join();
  ASSERT_FALSE(later) << "a hung instance took the record";
  EXPECT_NE(later.error().message.find(
                "an instance is already running but did not answer this launch within 500 ms"),
            std::string::npos)
      << later.error().message;
  // Well above the 2500 ms that both timing values add up to, which leaves room for a slow
  // machine.
  EXPECT_LT(waited, 5s) << "the later launch waited past its bound";
  EXPECT_TRUE(received_.empty());
}

TEST(CurrentDirectory, IsTheProcessDirectoryAsUtf8) {
  wchar_t buffer[MAX_PATH];
  // On success the count leaves out the NUL, so {buffer, n} is the path alone.
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, buffer);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(single_instance::current_directory_text(), win32::to_utf8_lossy({buffer, n}));
}

// ---- scheme registration ----

class Registration : public testing::Test {
 protected:
  // Runs after a failed assertion too, so no test key stays in the user's registry. The result is
  // ignored because the tree may already be gone.
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()); }

  std::string scheme_ = "zk-test-" + std::to_string(::GetCurrentProcessId());
  // Per-user classes, which need no administrator rights. Members are initialised in the order
  // they are declared, so scheme_ has to stay above this line.
  std::wstring base_ = L"Software\\Classes\\" + wide(scheme_);
  std::unique_ptr<SchemeRegistrar> registrar_ =
      native::make_scheme_registrar({"com.zelkora.merchant", "Zelkora Merchant"});
};

struct Value {
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

// A missing key and a key without values both give an empty list. A test that must tell them apart
// has to open the key itself.
std::vector<std::pair<std::wstring, Value>> values_of(HKEY root, const std::wstring& path) {
  std::vector<std::pair<std::wstring, Value>> values;
  win32::UniqueKey key;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Both sizes are in and out: the call replaces them with the actual lengths. They are set anew
    // on each pass, or a short value would leave too little room for the next one.
    DWORD name_size = 256;
    BYTE data[4096];
    DWORD data_size = sizeof data;
    DWORD type = 0;
    if (::RegEnumValueW(key.get(), i, name, &name_size, nullptr, &type, data, &data_size) !=
        ERROR_SUCCESS) {
      break;
    }
    // The returned name size does not count the NUL, and the key's default value has an empty
    // name.
    values.push_back({std::wstring(name, name_size), Value{type, {data, data + data_size}}});
  }
  return values;
}

// A REG_SZ value's bytes: UTF-16 with its NUL.
std::vector<BYTE> sz(const std::wstring& text) {
  const auto* p = reinterpret_cast<const BYTE*>(text.c_str());
  // One more character than the text, for the NUL, so an empty text is two zero bytes and not an
  // empty list.
  return {p, p + (text.size() + 1) * sizeof(wchar_t)};
}

std::wstring module_path() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return {path, n};
}

TEST_F(Registration, WritesExactlyTheFourTextValues) {
  auto registered = registrar_->register_scheme(scheme_);
  ASSERT_TRUE(registered) << registered.error().message;
  const std::wstring exe = module_path();
  auto base = values_of(HKEY_CURRENT_USER, base_);
  ASSERT_EQ(base.size(), 2u);
  // The order in which the registry lists values is not promised, so they are told apart by name
  // and not by index.
  for (const auto& [name, value] : base) {
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    if (name.empty()) {
      EXPECT_EQ(value.bytes, sz(L"URL:com.zelkora.merchant protocol"));
    } else {
      EXPECT_EQ(name, L"URL Protocol");
      // Windows looks only for the presence of this value to treat the key as a URL scheme, so its
      // text is empty.
      EXPECT_EQ(value.bytes, sz(L""));
    }
  }
  auto icon = values_of(HKEY_CURRENT_USER, base_ + L"\\DefaultIcon");
  ASSERT_EQ(icon.size(), 1u);
  EXPECT_EQ(icon[0].first, L"");
  EXPECT_EQ(icon[0].second.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(icon[0].second.bytes, sz(exe + L",0"));
  auto command = values_of(HKEY_CURRENT_USER, base_ + L"\\shell\\open\\command");
  ASSERT_EQ(command.size(), 1u);
  EXPECT_EQ(command[0].first, L"");
  EXPECT_EQ(command[0].second.type, static_cast<DWORD>(REG_SZ));
  // Windows puts the opened address in place of %1. Both parts are quoted so that a space in the
  // program's path or the address does not split it.
  EXPECT_EQ(command[0].second.bytes, sz(L"\"" + exe + L"\" \"%1\""));
  // With start position 0, rfind can match only at the beginning, so this says that the path has
  // no such prefix.
  EXPECT_EQ(exe.rfind(L"\\\\?\\", 0), std::wstring::npos);
  auto is = registrar_->is_registered(scheme_);
  ASSERT_TRUE(is) << is.error().message;
  EXPECT_TRUE(*is);
}

TEST_F(Registration, AnotherCopysCommandIsNotThisCopysRegistration) {
  ASSERT_TRUE(registrar_->register_scheme(scheme_));
  win32::UniqueKey command;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, (base_ + L"\\shell\\open\\command").c_str(), 0,
                            KEY_WRITE, command.out()),
            ERROR_SUCCESS);
  // Same shape as the registered command but another program path, so is_registered must compare
  // the whole command and not just find one.
  const std::wstring other = L"\"C:\\Elsewhere\\zelkora-merchant.exe\" \"%1\"";
  const auto bytes = sz(other);
  ASSERT_EQ(::RegSetValueExW(command.get(), nullptr, 0, REG_SZ, bytes.data(),
                             static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  auto is = registrar_->is_registered(scheme_);
  ASSERT_TRUE(is) << is.error().message;
  EXPECT_FALSE(*is);
  // A value that is not text is an error, not a "no".
  const DWORD number = 1;
  ASSERT_EQ(::RegSetValueExW(command.get(), nullptr, 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  // Tests the result itself, not the bool inside it: a failed result is false here, while a plain
  // "no" would be true.
  EXPECT_FALSE(registrar_->is_registered(scheme_));
}

TEST_F(Registration, UnregisterRemovesTheUserTreeAndAMissingTreeIsNoError) {
  ASSERT_TRUE(registrar_->register_scheme(scheme_));
  auto removed = registrar_->unregister_scheme(scheme_);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_TRUE(values_of(HKEY_CURRENT_USER, base_).empty());
  win32::UniqueKey gone;
  // The empty list above would also fit a key that is still there without values, so the key
  // itself is opened to show that it is gone.
  EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, base_.c_str(), 0, KEY_READ, gone.out()),
            ERROR_SUCCESS);
  auto is = registrar_->is_registered(scheme_);
  ASSERT_TRUE(is) << is.error().message;
  EXPECT_FALSE(*is);
  EXPECT_TRUE(registrar_->unregister_scheme(scheme_));
}

TEST_F(Registration, KeyThatRefusesSubKeysFailsWithTheWindowsErrorAndKeepsWhatWasWritten) {
  // A volatile key cannot hold lasting sub-keys: the icon key is refused.
  win32::UniqueKey base;
  // Created before registration, so register_scheme finds this key and writes its values into it.
  // Its volatile kind stays, and the first lasting sub-key is then refused.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, base_.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, base.out(), nullptr),
            ERROR_SUCCESS);
  auto registered = registrar_->register_scheme(scheme_);
  ASSERT_FALSE(registered);
  EXPECT_NE(registered.error().message.find("(os error 1021)"), std::string::npos)
      << registered.error().message;
  // Registration stops at the first error without rolling back: the two values of the base key are
  // in place, and the command key was never reached.
  EXPECT_EQ(values_of(HKEY_CURRENT_USER, base_).size(), 2u) << "values already written stay";
  EXPECT_TRUE(values_of(HKEY_CURRENT_USER, base_ + L"\\shell\\open\\command").empty());
}

// ---- event loop ----

TEST(EventLoop, RunsPostedTasksInOrderOnItsThreadAndEndsWithTheQuitCode) {
  auto loop = native::make_event_loop();
  ASSERT_TRUE(loop) << loop.error().message;
  // Needs no lock: its tasks run on the loop's thread, which is this one, even though another
  // thread posts them.
  std::vector<int> order;
  std::atomic<bool> off_thread_ran_on_loop{false};
  std::thread poster;
  // The function given to run is called on the loop before the posted tasks, so 0 comes first. The
  // poster starts from inside it, when the loop is already there to take its tasks.
  const int code = (*loop)->run([&] {
    order.push_back(0);
    poster = std::thread([&] {
      EXPECT_FALSE((*loop)->on_loop_thread());
      for (int i = 1; i <= 100; ++i) {
        (*loop)->post([&, i] {
          order.push_back(i);
          off_thread_ran_on_loop = (*loop)->on_loop_thread();
        });
      }
      (*loop)->quit(7);
    });
  });
  poster.join();
  EXPECT_EQ(code, 7);
  // The 0 from the start plus 100 posted tasks. quit(7) comes after the posts and must not
  // overtake them.
  ASSERT_EQ(order.size(), 101u) << "tasks posted before quit were lost";
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i));
  EXPECT_TRUE(off_thread_ran_on_loop);
}

// ---- process helpers ----

TEST(Process, WorkerThatCannotStartReportsTheWindowsError) {
  bool ran = false;
  // 2 to the power of 62 bytes is more than any process can reserve, so creating the thread fails
  // and the callable must not run on some other thread instead.
  auto started = native::run_on_new_thread(std::size_t{1} << 62, "huge", [&] { ran = true; });
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().message.find("(os error "), std::string::npos)
      << started.error().message;
  EXPECT_FALSE(ran);
}

TEST(Process, WorkerRunsOnItsOwnEightMebibyteStack) {
  std::size_t stack_bytes = 0;
  DWORD worker_id = 0;
  auto started = native::run_on_new_thread(8 * 1024 * 1024, "build-context", [&] {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    ::GetCurrentThreadStackLimits(&low, &high);
    // The limits span the whole reserved stack, not only the part in use. The main thread reads
    // these locals without a lock, which relies on run_on_new_thread returning only after the
    // worker is done.
    stack_bytes = high - low;
    worker_id = ::GetCurrentThreadId();
  });
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_NE(worker_id, ::GetCurrentThreadId());
  EXPECT_GE(stack_bytes, std::size_t{8 * 1024 * 1024});
}

TEST(Platform, PrivateRuntimeFolderIsSetBesideTheExecutable) {
  ASSERT_TRUE(native_platform().use_private_engine_runtime("runtime\\fixed"));
  wchar_t value[MAX_PATH * 2];
  const DWORD n =
      ::GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", value, MAX_PATH * 2);
  std::wstring exe = module_path();
  // Cuts the last backslash as well, leaving the program's folder. The relative path given above
  // must be resolved against this folder and not the current directory.
  exe.erase(exe.find_last_of(L'\\'));
  EXPECT_EQ(std::wstring(value, n), exe + L"\\runtime\\fixed");
  ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
}

TEST(Platform, ProfileFolderIsUnderLocalAppData) {
  auto dirs = profile_dirs(native_platform(), "com.zelkora.merchant");
  ASSERT_TRUE(dirs) << dirs.error().message;
  auto local = win32::known_folder(FOLDERID_LocalAppData, "local application data");
  ASSERT_TRUE(local);
  EXPECT_EQ(dirs->data, *local + "\\com.zelkora.merchant");
  EXPECT_EQ(dirs->cache, dirs->data);
}

TEST(Platform, NamedFoldersAreTheKnownFolders) {
  auto roaming = win32::known_folder(FOLDERID_RoamingAppData, "application data");
  auto local = win32::known_folder(FOLDERID_LocalAppData, "local application data");
  auto profile = win32::known_folder(FOLDERID_Profile, "user profile");
  ASSERT_TRUE(roaming && local && profile);
  const std::string id = "com.zelkora.merchant";
  // The names with "App" in front add the identifier to the same base folder. Data and Config
  // follow the roaming folder, while LocalData and Cache stay on this machine.
  const std::pair<const char*, std::string> cases[] = {{"Home", *profile},
                                                       {"Data", *roaming},
                                                       {"Config", *roaming},
                                                       {"LocalData", *local},
                                                       {"Cache", *local},
                                                       {"AppData", *roaming + "\\" + id},
                                                       {"AppConfig", *roaming + "\\" + id},
                                                       {"AppLocalData", *local + "\\" + id},
                                                       {"AppCache", *local + "\\" + id}};
  for (const auto& [name, expected] : cases) {
    auto dir = known_directory(native_platform(), name, id);
    ASSERT_TRUE(dir) << name << ": " << dir.error().message;
    EXPECT_EQ(*dir, expected) << name;
  }
  auto temp = known_directory(native_platform(), "Temp", id);
  ASSERT_TRUE(temp) << temp.error().message;
  // Windows itself reports the temporary folder with a backslash at the end, so it has to be
  // removed to match the other folders.
  EXPECT_NE(temp->back(), '\\');
}

TEST(Platform, PathPatternsFollowWindowsFileNames) {
  const auto matches = native_platform().path_pattern_matches;
  // Case does not matter and either slash matches the other. The star covers one path component
  // only, so it does not reach "a\b" below.
  EXPECT_TRUE(matches("C:\\Users\\*\\file.txt", "c:/users/A/FILE.TXT"));
  EXPECT_FALSE(matches("C:\\Users\\*", "C:\\Users\\a\\b"));
}

TEST(Text, Utf16ConversionsReplaceOrRefuseWhatIsNotUnicode) {
  // 0xD800 is half of a surrogate pair without its partner. The lossy form replaces it with
  // U+FFFD, the three bytes EF BF BD, while to_utf8 below refuses such input.
  EXPECT_EQ(win32::to_utf8_lossy(L"a\xD800z"), "a\xEF\xBF\xBDz");
  EXPECT_FALSE(win32::to_utf8(L"a\xDC00"));
  // A full pair becomes one character: 0x3D * 0x400 + 0x200 + 0x10000 = U+1F600, which takes four
  // bytes in UTF-8.
  EXPECT_EQ(*win32::to_utf8(L"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(*win32::to_wide("\xF0\x9F\x98\x80"), L"\xD83D\xDE00");
  // The length 3 keeps the NUL inside the text. It is refused because Windows calls that take a
  // NUL-terminated string would silently stop at "a".
  EXPECT_FALSE(win32::to_wide(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace zk::host
