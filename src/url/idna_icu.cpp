// IDNA to-ASCII through ICU's UTS #46 implementation.
#include "url/idna.h"

#include <unicode/uidna.h>

#include <climits>
#include <cstdint>

namespace orvella::url::detail {
namespace {

// One converter for the process: ICU documents a UIDNA instance as usable from several threads
// at once once it is opened, and opening one costs a data load.
const UIDNA* uts46() {
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                            &status);
        return U_FAILURE(status) ? nullptr : idna;
    }();
    return instance;
}

// ICU always checks hyphens and DNS lengths; the URL parser turns those checks off
// (CheckHyphens false, and VerifyDnsLength only when strict), so their error bits are ignored.
constexpr std::uint32_t hyphen_errors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::uint32_t length_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view utf8, bool be_strict) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || utf8.size() > INT_MAX / 4) {
        return std::nullopt;
    }
    std::string out(utf8.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(idna, utf8.data(), static_cast<int32_t>(utf8.size()), out.data(),
                                                      static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        std::uint32_t errors = info.errors & ~hyphen_errors;
        if (!be_strict) {
            errors &= ~length_errors;
        }
        if (errors != 0) {
            return std::nullopt;
        }
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

bool idna_follows_uts46() { return true; }

}  // namespace orvella::url::detail
