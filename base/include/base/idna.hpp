#pragma once
// UTS #46 ToASCII as the URL Standard's "domain to ASCII" calls it: CheckHyphens=false,
// CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=beStrict, Transitional_Processing=false,
// VerifyDnsLength=beStrict, IgnoreInvalidPunycode=false. Implemented per platform (ICU on
// Linux, the system's IDN functions on Windows).

#include <optional>
#include <string>
#include <string_view>

namespace zk::idna {

// `domain` is valid UTF-8. Returns the ASCII result, or nothing when UTS #46 reports an error
// that these flags do not ignore. The URL Standard's checks after ToASCII (empty result,
// forbidden domain code points) and its ASCII fast path are the caller's.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace zk::idna
