/*
 * Converts a UTF-8 domain to its ASCII form through one ICU UTS #46 object, which is created on
 * first use and shared by every call.
 */
#include "idna.hpp"

#include <unicode/uidna.h>

namespace support::url_detail {
namespace {

const UIDNA* uts46() {
  // Created once, thread-safely as a function-local static. If ICU fails to open it, the null is
  // kept and every call reports IDNA as unavailable.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    // CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength are off in the URL Standard: ICU always
    // reports those faults, so they are masked out of the result below instead.
    const UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

const char* domain_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return "IDNA processing is unavailable";
  char stack[256];
  std::string heap;
  char* dest = stack;
  int32_t capacity = sizeof stack;
  // The first attempt writes to the 256-byte stack buffer. On overflow ICU reports the needed
  // length, and the second attempt uses a heap buffer one byte larger than that. A second overflow
  // leaves the loop and is reported as a failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(
        idna, domain.data(), static_cast<int32_t>(domain.size()), dest, capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      heap.resize(static_cast<std::size_t>(length) + 1);
      dest = heap.data();
      capacity = length + 1;
      continue;
    }
    if (U_FAILURE(status)) return "domain that IDNA cannot process";
    if ((info.errors & ~kIgnoredErrors) != 0) return "domain that IDNA rejects";
    out.append(dest, static_cast<std::size_t>(length));
    return nullptr;
  }
  return "domain that IDNA cannot process";
}

}  // namespace support::url_detail
