/*
 * Converts text between UTF-8 and UTF-16 and wraps system queries so that they return results or
 * readable errors. Both conversions to UTF-8 share one routine that counts unpaired surrogates;
 * the lossy one ignores the count and the strict one refuses the text. Failures of the path and
 * folder queries are worded by the error-text functions, which use the lossy conversion so that
 * they can always give some text.
 */
#include "win32.hpp"

#include <cstdio>

#include "base/utf8.hpp"

namespace zk::host::win32 {

namespace {

bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends the UTF-8 form of `text`; counts unpaired surrogates (each written as U+FFFD).
std::size_t append_utf8(std::string& out, std::wstring_view text) {
  std::size_t unpaired = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // A pair gives one code point: D83D DE00 has the parts 0x3D and 0x200, and 0x10000 + 0xF400 +
    // 0x200 is U+1F600. The length is tested before the next unit is read, so a high surrogate at
    // the end counts as unpaired.
    if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      const char32_t high = static_cast<char32_t>(c) - 0xD800;
      const char32_t low = static_cast<char32_t>(text[i + 1]) - 0xDC00;
      utf8::append(out, 0x10000 + (high << 10) + low);
      ++i;
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      utf8::append(out, utf8::kReplacement);
      ++unpaired;
    } else {
      utf8::append(out, static_cast<char32_t>(c));
    }
  }
  return unpaired;
}

}  // namespace

Result<std::wstring> to_wide(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail("the text holds a NUL character");
  std::wstring wide;
  // Valid UTF-8 never has fewer bytes than its UTF-16 form has units, so this is room enough for
  // it.
  wide.reserve(text.size());
  for (const auto& cp : utf8::CodePoints(text)) {
    // Code points beyond the 16-bit range are split in two: U+1F600 less 0x10000 is 0xF600, which
    // gives D83D and DE00.
    if (cp.value >= 0x10000) {
      const char32_t v = cp.value - 0x10000;
      wide.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(cp.value));
    }
  }
  return wide;
}

std::string to_utf8_lossy(std::wstring_view text) {
  std::string out;
  append_utf8(out, text);
  return out;
}

std::optional<std::string> to_utf8(std::wstring_view text) {
  std::string out;
  if (append_utf8(out, text) != 0) return std::nullopt;
  return out;
}

std::wstring quote_argument(std::wstring_view argument) {
  std::wstring quoted = L"\"";
  // Backslashes are held back until the next character shows whether they need doubling. The
  // argument a\"b has one before a quote, so three backslashes and the quote are written; in a\b
  // the single one stays single.
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote are doubled; others stay as they are.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
  // the cast of a pointer to the pointer. It must be freed with LocalFree. IGNORE_INSERTS leaves
  // placeholders such as %1 alone, since no arguments are passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 && buffer ? std::wstring(buffer, length) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  // The system's texts end with a full stop and a line break.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) text = L"unknown error";
  return to_utf8_lossy(text) + " (os error " + std::to_string(code) + ")";
}

std::string hresult_text(HRESULT result) {
  // 0x80070005 carries the Win32 facility and is reported as error 5. Other values are shown in
  // hexadecimal.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
    return error_text(static_cast<DWORD>(HRESULT_CODE(result)));
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(result));
  return "error " + std::string(hex);
}

Result<std::wstring> executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return fail("the executable's path is unknown: " + error_text(::GetLastError()));
    // A length below the buffer's size means that the whole path fitted. A truncated path returns
    // the full size instead, so the buffer is doubled from 260 upwards and the call repeated.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return fail("the executable's path is too long");
    path.resize(path.size() * 2);
  }
  // "\\?\C:\..." and "\\?\UNC\server\..." name the same file as "C:\..." and "\\server\..."
  // as long as the plain form stays within the classic length limit.
  constexpr std::wstring_view kVerbatim = L"\\\\?\\";
  constexpr std::wstring_view kVerbatimUnc = L"\\\\?\\UNC\\";
  std::wstring_view view(path);
  std::wstring plain;
  // The UNC form is tested first because it also begins with the shorter prefix. The second test
  // wants a drive letter's colon and backslash, so other verbatim paths, such as volume names,
  // keep their prefix.
  if (view.starts_with(kVerbatimUnc)) {
    plain = L"\\\\" + std::wstring(view.substr(kVerbatimUnc.size()));
  } else if (view.starts_with(kVerbatim) && view.size() >= kVerbatim.size() + 3 &&
             view[kVerbatim.size() + 1] == L':' && view[kVerbatim.size() + 2] == L'\\') {
    plain = std::wstring(view.substr(kVerbatim.size()));
  }
  // MAX_PATH counts the terminating NUL, so a plain form may have at most 259 characters. A longer
  // one is returned with its prefix.
  if (!plain.empty() && plain.size() < MAX_PATH) return plain;
  return path;
}

Result<std::string> known_folder(REFKNOWNFOLDERID id, const char* what) {
  // The system's string has to be freed even when the call fails; the owner does so on each way
  // out.
  UniqueTaskMemText path;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, path.out());
  if (FAILED(result)) {
    return fail(std::string("the ") + what + " folder is unknown: " + hresult_text(result));
  }
  auto text = to_utf8(path.get());
  if (!text) return fail(std::string("the ") + what + " folder's path is not valid Unicode");
  return *text;
}

bool running_under_wine() {
  // Worked out on the first call and then kept; initialisation of a local static is thread-safe.
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace zk::host::win32
