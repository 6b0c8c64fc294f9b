#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "base/random.hpp"

namespace zk {
namespace {

// ProcessPrng (bcryptprimitives.dll, Windows 10 and later) takes no flags and cannot fail;
// it is not in the import libraries of every toolchain, so it is looked up at run time.
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE data, SIZE_T size);

ProcessPrngFn find_process_prng() {
  // The module is loaded once for the life of the process and never freed: the function
  // pointer must stay valid, and the system keeps the DLL loaded for BCrypt anyway.
  HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<ProcessPrngFn>(
      reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
}

}  // namespace

Result<void> fill_random(std::span<std::uint8_t> buffer) {
  static const ProcessPrngFn process_prng = find_process_prng();
  if (process_prng != nullptr) {
    if (!process_prng(buffer.data(), buffer.size())) return fail("ProcessPrng failed");
    return {};
  }
  // BCryptGenRandom takes a ULONG length; feed larger buffers in pieces.
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ULONG chunk =
        static_cast<ULONG>(std::min<std::size_t>(buffer.size() - filled, ULONG_MAX));
    NTSTATUS status =
        ::BCryptGenRandom(nullptr, buffer.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) return fail("BCryptGenRandom failed");
    filled += chunk;
  }
  return {};
}

}  // namespace zk
