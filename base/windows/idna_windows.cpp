// UTS #46 ToASCII through the system's IdnToAscii (normaliz). Since Windows 8 it implements
// IDNA2008 with the UTS #46 mapping and non-transitional processing. It has no switches for
// CheckBidi/CheckJoiners (always checked) nor for CheckHyphens/VerifyDnsLength, so its
// results can differ from ICU's for hyphen placement and over-long labels.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>
#include <string>

#include "base/idna.hpp"

namespace zk::idna {
namespace {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT_MAX)) {
    return {};
  }
  const int size = static_cast<int>(utf8.size());
  const int needed =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (needed <= 0) {
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), needed) !=
      needed) {
    return {};
  }
  return wide;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  const std::wstring wide = widen(domain);
  if (wide.empty()) {
    return std::nullopt;
  }
  // Unassigned code points stay disallowed (no IDN_ALLOW_UNASSIGNED), as in UTS #46.
  const DWORD flags = be_strict ? IDN_USE_STD3_ASCII_RULES : 0;
  const int wide_size = static_cast<int>(wide.size());
  const int needed = IdnToAscii(flags, wide.c_str(), wide_size, nullptr, 0);
  if (needed <= 0) {
    return std::nullopt;
  }
  std::wstring ascii(static_cast<std::size_t>(needed), L'\0');
  const int written = IdnToAscii(flags, wide.c_str(), wide_size, ascii.data(), needed);
  if (written <= 0) {
    return std::nullopt;
  }
  ascii.resize(static_cast<std::size_t>(written));
  std::string out;
  out.reserve(ascii.size());
  for (wchar_t ch : ascii) {
    if (ch > 0x7F) {
      return std::nullopt;  // ToASCII output is ASCII; anything else is a failure.
    }
    char narrow = static_cast<char>(ch);
    if (narrow >= 'A' && narrow <= 'Z') {
      narrow = static_cast<char>(narrow - 'A' + 'a');  // keep the lower-case form ICU gives
    }
    out.push_back(narrow);
  }
  return out;
}

}  // namespace zk::idna
