// UTS #46 ToASCII through ICU's uidna_nameToASCII_UTF8. ICU is loaded on the first domain
// that is not ASCII, not at process start: most processes (a later launch that only hands
// over, for one) never meet such a domain, and the library's loading and relocation cost
// about as much as the whole rest of such a process.
#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include <memory>

#include "base/idna.hpp"
#include "base/late_library.hpp"

namespace zk::idna {
namespace {

// The headers rename every entry point after the library's version (uidna_close_72); the
// same macros give the names to look up, so the code stays tied to the headers it was built
// with.
#define ZK_ICU_NAME_TEXT(name) #name
#define ZK_ICU_NAME(name) ZK_ICU_NAME_TEXT(name)

struct IcuEntryPoints {
  decltype(&uidna_openUTS46) open = nullptr;
  decltype(&uidna_close) close = nullptr;
  decltype(&uidna_nameToASCII_UTF8) name_to_ascii = nullptr;
};

// Loaded once, kept for the life of the process; nothing when the library or one of its
// entry points is missing (then no non-ASCII domain converts).
const IcuEntryPoints* icu() {
  static const IcuEntryPoints* const loaded = []() -> const IcuEntryPoints* {
    void* library = late_library::open("libicuuc.so." U_ICU_VERSION_SHORT);
    static IcuEntryPoints entry;
    if (library == nullptr ||
        !late_library::find(library, ZK_ICU_NAME(uidna_openUTS46), entry.open) ||
        !late_library::find(library, ZK_ICU_NAME(uidna_close), entry.close) ||
        !late_library::find(library, ZK_ICU_NAME(uidna_nameToASCII_UTF8), entry.name_to_ascii)) {
      return nullptr;
    }
    return &entry;
  }();
  return loaded;
}

#undef ZK_ICU_NAME
#undef ZK_ICU_NAME_TEXT

struct IdnaCloser {
  void operator()(UIDNA* idna) const { icu()->close(idna); }
};
using IdnaPtr = std::unique_ptr<UIDNA, IdnaCloser>;

// ICU has no CheckHyphens or VerifyDnsLength options: it always reports those errors, so they
// are masked out unless the caller asked for DNS length checks (beStrict).
constexpr uint32_t kHyphenErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr uint32_t kDnsLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

const UIDNA* uts46(bool be_strict) {
  if (icu() == nullptr) return nullptr;
  // One immutable instance per flag set; ICU's UTS46 objects are thread-safe for use.
  static const IdnaPtr lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    return IdnaPtr(icu()->open(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
  }();
  static const IdnaPtr strict = [] {
    UErrorCode status = U_ZERO_ERROR;
    return IdnaPtr(icu()->open(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_USE_STD3_RULES,
                               &status));
  }();
  return be_strict ? strict.get() : lenient.get();
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* idna = uts46(be_strict);
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::nullopt;
  }
  const auto length = static_cast<int32_t>(domain.size());
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t written = icu()->name_to_ascii(idna, domain.data(), length, out.data(),
                                                 static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status)) {
      return std::nullopt;
    }
    uint32_t errors = info.errors & ~kHyphenErrors;
    if (!be_strict) {
      errors &= ~kDnsLengthErrors;
    }
    if (errors != 0) {
      return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

}  // namespace zk::idna
