// Semantic Versioning 2.0.0: a strict parser of version texts and the precedence order.
#include "url/semver.h"

#include <algorithm>
#include <limits>

namespace orvella::url {
namespace {

// Reads version texts into SemVer values, writes them back and ranks two of them. parse_semver
// cuts from the right: build metadata at the first '+', then pre-release at the first '-', then
// three dotted numbers, handing the pieces to parse_identifiers and parse_number. A bad piece ends
// the parse with a failure whose message names that piece. compare_precedence relies on the parser
// having refused leading zeros, so a SemVer filled by hand must keep to that too.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_numeric(std::string_view s) {
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return !s.empty();
}

// The zero check spares a lone "0", so "0" parses while "01" fails. The error text takes its part
// name from what.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
    if (text.empty()) return fail("invalid version: empty " + std::string(what) + " number");
    if (!is_numeric(text)) return fail("invalid version: " + std::string(what) + " is not a number");
    if (text.size() > 1 && text[0] == '0') return fail("invalid version: leading zero in " + std::string(what));
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since value * 10 + digit could wrap. With value
        // 1844674407370955161, digit 5 gives exactly the 64-bit maximum and passes; digit 6 lowers
        // the limit to 1844674407370955160 and fails.
        if (value > (max - digit) / 10) {
            return fail("invalid version: " + std::string(what) + " exceeds 64 bits");
        }
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric pre-release identifiers carry no leading zero.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
    const char* what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // For "a." the second round starts at the end of the text, where substr yields an empty
        // view, so a trailing dot fails as an empty identifier.
        const std::string_view id = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (id.empty()) return fail(std::string("invalid version: empty ") + what + " identifier");
        for (char c : id) {
            if (!is_identifier_char(c)) return fail(std::string("invalid version: bad character in ") + what);
        }
        // "0" alone and "0a" pass, and build metadata such as "001" is kept as written.
        if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') {
            return fail("invalid version: leading zero in numeric pre-release identifier");
        }
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Numeric identifiers compare as numbers of any size: without leading zeros, the longer is larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // "10" beats "9" by length; at equal length, digit characters sort as their values do.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    auto append = [&out](char lead, const std::vector<std::string>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            out += i == 0 ? lead : '.';
            out += ids[i];
        }
    };
    append('-', pre_release);
    append('+', build);
    return out;
}

Result<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    std::string_view rest = text;

    // The '+' goes first because build metadata may contain '-': in "1.0.0+a-b" that dash must not
    // open a pre-release. A second '+' fails as a bad identifier character.
    const std::size_t plus = rest.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(rest.substr(plus + 1), false);
        if (!build) return build.failure();
        version.build = std::move(build.value());
        rest = rest.substr(0, plus);
    }
    // The first dash separates, later ones belong to the identifiers: "1.0.0-x-y" has the single
    // identifier "x-y".
    const std::size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
        auto pre = parse_identifiers(rest.substr(dash + 1), true);
        if (!pre) return pre.failure();
        version.pre_release = std::move(pre.value());
        rest = rest.substr(0, dash);
    }

    std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
    const char* const names[] = {"major", "minor", "patch"};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) {
            return fail("invalid version: expected MAJOR.MINOR.PATCH");
        }
        auto number = parse_number(rest.substr(0, dot), names[i]);
        if (!number) return number.failure();
        *parts[i] = number.value();
        if (!last) rest = rest.substr(dot + 1);
    }
    return version;
}

// Versions that differ just in build compare equal here, yet operator== tells them apart.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without pre-release identifiers ranks above one with them.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // true orders above false, so 1.0.0 ranks above 1.0.0-rc, and two empty lists are equal.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& x = a.pre_release[i];
        const std::string& y = b.pre_release[i];
        const bool x_num = is_numeric(x);
        const bool y_num = is_numeric(y);
        std::strong_ordering c = std::strong_ordering::equal;
        if (x_num && y_num) {
            c = compare_numeric(x, y);
        } else if (x_num != y_num) {
            // Numeric identifiers have lower precedence than alphanumeric ones.
            c = x_num ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            // Plain byte order, so uppercase sorts before lowercase: "Beta" is less than "alpha".
            c = x.compare(y) <=> 0;
        }
        if (c != 0) return c;
    }
    // With a shared prefix the longer list wins: alpha is less than alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace orvella::url
