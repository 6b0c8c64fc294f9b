// UTS #46 ToASCII through the system's IdnToAscii (normaliz), the closest Win32 offers: it
// maps with the UTS #46 table and applies the Bidi and joiner rules, but has no switches for
// non-transitional processing, CheckHyphens or VerifyDnsLength. Results can therefore differ
// from ICU's for deviation characters (Wine maps "ß" to "ss"), hyphen placement and label
// lengths. ASCII-only domains never reach this (the URL parser's fast path).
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

// One label (no ASCII '.') through IdnToAscii.
std::optional<std::string> label_to_ascii(std::string_view label, DWORD flags) {
  const std::wstring wide = widen(label);
  if (wide.empty()) {
    return std::nullopt;
  }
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
      narrow = static_cast<char>(narrow - 'A' + 'a');  // the lower-case form ICU gives
    }
    out.push_back(narrow);
  }
  return out;
}

}  // namespace

// IdnToAscii rejects empty labels, which UTS #46 allows when VerifyDnsLength is false, so the
// domain is converted one ASCII-dot-separated label at a time (the Bidi rule is then applied
// per label rather than across the domain).
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // Unassigned code points stay disallowed (no IDN_ALLOW_UNASSIGNED), as in UTS #46.
  const DWORD flags = be_strict ? IDN_USE_STD3_ASCII_RULES : 0;
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    const std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!label.empty()) {
      const auto converted = label_to_ascii(label, flags);
      if (!converted) {
        return std::nullopt;
      }
      out.append(*converted);
    } else if (be_strict) {
      return std::nullopt;  // VerifyDnsLength
    }
    if (dot == std::string_view::npos) {
      break;
    }
    out.push_back('.');
    start = dot + 1;
  }
  return out;
}

}  // namespace zk::idna
