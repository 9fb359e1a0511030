// The basic URL parser state machine, the URL serializer, its getters and origins.
#include "url/url.h"

#include <utility>

#include "url/url_internal.h"

namespace orvella::url {

using namespace detail;

namespace {

// Parses a URL text into a Url with a single state machine, edits one component of it, and joins
// the components back into text. parse cleans the input and runs basic_parse from the scheme on,
// with an optional base to resolve against. The setters run the same machine on the stored Url,
// entering at the state for their component. Components are stored already percent-encoded, so the
// getters and href just join them. The machine writes into the Url as it goes: parse discards a
// half-built one on failure, while a setter keeps what was written before the stop.
constexpr int eof = -1;

// The setters enter at SchemeStart, Host, Hostname, Port, PathStart, Query or Fragment. Hostname
// shares the code of Host and is reached just as an override, where it refuses a port.
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// The cast matters where char is signed: bytes of a multi-byte UTF-8 character would be negative,
// count as controls and be trimmed away.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// "C:" or "C|"; normalized only with ':'.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// The letter must be a whole segment: "C:/x" and "C|" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    if (s.size() == 2) {
        return true;
    }
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Segments are compared in their encoded form, so "/a/%2E%2e/b" climbs just as "/a/../b" does and
// both give "/b".
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) {
        return;
    }
    if (!url.path.empty()) {
        url.path.pop_back();
    }
}

bool includes_credentials(const Url& url) { return !url.username.empty() || !url.password.empty(); }

// Ok also covers a setter's edit that the rules ignore; the Url is then left as it was.
enum class Outcome { Ok, Failure };

// The basic URL parser. With a state override it edits url in place (the setters); otherwise
// url starts empty. input has already been trimmed, stripped of tabs and newlines and made
// well-formed UTF-8 by the caller.
Outcome basic_parse(std::string_view input, const Url* base, Url& url, std::optional<State> state_override) {
    // With an override, the machine starts in the middle and returns as soon as its component is
    // done, instead of running on into the next one.
    State state = state_override.value_or(State::SchemeStart);
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    // A cached answer for url.scheme, so each state that assigns the scheme must refresh it. It
    // decides whether '\\' counts as a slash and whether an empty host is refused.
    bool special = is_special_scheme(url.scheme);

    // The pointer may step back to -1 ("start over") and forward to n, the end of input.
    std::ptrdiff_t p = 0;
    // Bytes come back as 0 to 255, so none can be mistaken for eof, and reading past either end is
    // harmless to the lookahead at p + 1.
    auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : eof;
    };
    auto rest = [&](std::ptrdiff_t i) {
        return i < n ? input.substr(static_cast<std::size_t>(i)) : std::string_view{};
    };

    for (;; ++p) {
        const int c = at(p);
        switch (state) {
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                    state = State::Scheme;
                } else if (!state_override) {
                    // Without a leading letter there is no scheme, so the text can just be a
                    // relative reference; the byte is read again there.
                    state = State::NoScheme;
                    --p;
                } else {
                    return Outcome::Failure;
                }
                break;

            case State::Scheme:
                if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    if (state_override) {
                        const bool buffer_special = is_special_scheme(buffer);
                        // A setter may not cross between special and other schemes, as the two
                        // kinds parse differently: http to https works, http to mailto is ignored.
                        if (special != buffer_special) {
                            return Outcome::Ok;
                        }
                        // A file URL has no place for credentials or a port, so a URL that carries
                        // either cannot become one.
                        if ((includes_credentials(url) || url.port) && buffer == "file") {
                            return Outcome::Ok;
                        }
                        if (url.scheme == "file" && url.host && url.host->empty()) {
                            return Outcome::Ok;
                        }
                    }
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = is_special_scheme(url.scheme);
                    if (state_override) {
                        if (url.port && url.port == default_port(url.scheme)) {
                            url.port.reset();
                        }
                        return Outcome::Ok;
                    }
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (special && base != nullptr && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (at(p + 1) == '/') {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        // No slash follows the colon, as in "mailto:x", so the rest is one opaque
                        // string. The single empty element must exist now because OpaquePath
                        // appends to path[0].
                        url.has_opaque_path = true;
                        url.path.assign(1, std::string());
                        state = State::OpaquePath;
                    }
                } else if (!state_override) {
                    // What looked like a scheme was not one: in "a/b" the '/' ends the attempt,
                    // and the text is read again as a relative reference.
                    buffer.clear();
                    state = State::NoScheme;
                    p = -1;  // start over from the first code point
                } else {
                    return Outcome::Failure;
                }
                break;

            case State::NoScheme:
                // A base with an opaque path has no segments to resolve against, so it accepts
                // nothing but a fragment: "#f" works, an empty input fails.
                if (base == nullptr || (base->has_opaque_path && c != '#')) {
                    return Outcome::Failure;
                }
                if (base->has_opaque_path) {
                    url.scheme = base->scheme;
                    special = is_special_scheme(url.scheme);
                    url.path = base->path;
                    url.has_opaque_path = true;
                    url.query = base->query;
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (base->scheme != "file") {
                    state = State::Relative;
                    --p;
                } else {
                    state = State::File;
                    --p;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && at(p + 1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::Relative:
                url.scheme = base->scheme;
                special = is_special_scheme(url.scheme);
                if (c == '/' || (special && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query.emplace();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::Fragment;
                    } else if (c != eof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::Path;
                        --p;
                    }
                }
                break;

            case State::RelativeSlash:
                // Two slashes start a new authority. After one slash the base's host, credentials
                // and port stay, but its path is not copied, so "/x" begins at the root.
                if (special && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::Path;
                    --p;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && at(p + 1) == '/') {
                    ++p;
                } else {
                    --p;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;

            case State::Authority:
                // Text is held in buffer until an '@' or the end of the authority shows whether it
                // was credentials or a host.
                if (c == '@') {
                    // Another '@' means the previous one belonged to the credentials, so it is put
                    // back in encoded form: "u@v@h" yields the username "u%40v" and the host "h".
                    if (at_sign_seen) {
                        buffer.insert(0, "%40");
                    }
                    at_sign_seen = true;
                    for (char bc : buffer) {
                        // Just the first ':' separates, and it is dropped; later ones become part
                        // of the password. The flag outlives the buffer, so text after a second
                        // '@' still goes to the password.
                        if (bc == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(bc),
                                       UserinfoSet);
                    }
                    buffer.clear();
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) {
                        return Outcome::Failure;
                    }
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Host:
            case State::Hostname:
                // File URLs have no port and treat "localhost" specially, so a setter's host is
                // read by FileHost instead.
                if (state_override && url.scheme == "file") {
                    --p;
                    state = State::FileHost;
                } else if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) {
                        return Outcome::Failure;
                    }
                    // The hostname setter takes no port, and refusing here leaves the stored host
                    // as it was.
                    if (state_override == State::Hostname) {
                        return Outcome::Failure;
                    }
                    auto host = parse_host(buffer, !special);
                    if (!host) {
                        return Outcome::Failure;
                    }
                    // The host is stored before the port digits are read, so with set_host a port
                    // that is refused afterwards does not undo the new host.
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --p;
                    if (special && buffer.empty()) {
                        return Outcome::Failure;
                    }
                    // A setter may not empty the host while credentials or a port still depend on
                    // it.
                    if (state_override && buffer.empty() && (includes_credentials(url) || url.port)) {
                        return Outcome::Failure;
                    }
                    auto host = parse_host(buffer, !special);
                    if (!host) {
                        return Outcome::Failure;
                    }
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::PathStart;
                    if (state_override) {
                        return Outcome::Ok;
                    }
                } else {
                    if (c == '[') {
                        inside_brackets = true;
                    } else if (c == ']') {
                        inside_brackets = false;
                    }
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Port:
                if (is_ascii_digit(c)) {
                    // Digits are just collected here; the number is worked out once its end is
                    // known.
                    buffer.push_back(static_cast<char>(c));
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || state_override) {
                    // Under an override any non-digit ends the number, so setting "8080abc" stores
                    // 8080; in a whole URL the same text fails.
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Checked after each digit, so the sum stays below 655360 and cannot
                            // wrap however many digits come; leading zeros do no harm.
                            if (port > 65535) {
                                return Outcome::Failure;
                            }
                        }
                        if (default_port(url.scheme) == port) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                        if (state_override) {
                            return Outcome::Ok;
                        }
                    }
                    if (state_override) {
                        return Outcome::Failure;
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return Outcome::Failure;
                }
                break;

            case State::File:
                url.scheme = "file";
                special = true;
                // File URLs get a host that is present but empty, which makes href write the "//".
                url.host.emplace();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base != nullptr && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query.emplace();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::Fragment;
                    } else if (c != eof) {
                        url.query.reset();
                        // A drive letter makes the reference absolute: "D:/x" discards the base's
                        // path, while "x" replaces just its last segment.
                        if (!starts_with_windows_drive_letter(rest(p))) {
                            shorten_path(url);
                        } else {
                            url.path.clear();
                        }
                        state = State::Path;
                        --p;
                    }
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base != nullptr && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(rest(p)) && !base->path.empty() &&
                            is_normalized_windows_drive_letter(base->path[0])) {
                            url.path.push_back(base->path[0]);
                        }
                    }
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (!state_override && is_windows_drive_letter(buffer)) {
                        // "file://C:/": the drive letter is the first path segment, not a host;
                        // buffer carries it into the path state.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host.emplace();
                        if (state_override) {
                            return Outcome::Ok;
                        }
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer, !special);
                        if (!host) {
                            return Outcome::Failure;
                        }
                        if (*host == "localhost") {
                            host->clear();
                        }
                        url.host = std::move(host);
                        if (state_override) {
                            return Outcome::Ok;
                        }
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::PathStart:
                // A special URL goes on to Path even at the end of input, which gives it at least
                // one segment and so a pathname of at least "/".
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') {
                        --p;
                    }
                } else if (!state_override && c == '?') {
                    url.query.emplace();
                    state = State::Query;
                } else if (!state_override && c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c != eof) {
                    state = State::Path;
                    if (c != '/') {
                        --p;
                    }
                } else if (state_override && !url.host) {
                    url.path.emplace_back();
                }
                break;

            case State::Path:
                // Under an override '?' and '#' do not end the path: set_pathname treats them as
                // path text and cannot create a query or fragment.
                if (c == eof || c == '/' || (special && c == '\\') || (!state_override && (c == '?' || c == '#'))) {
                    const bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot_segment(buffer)) {
                        shorten_path(url);
                        // A dot segment at the very end leaves an empty segment, which keeps the
                        // trailing slash: "/a/b/.." becomes "a" and "", written as "/a/".
                        if (!slash) {
                            url.path.emplace_back();
                        }
                    } else if (is_single_dot_segment(buffer)) {
                        if (!slash) {
                            url.path.emplace_back();
                        }
                    } else {
                        // Just the first segment of a file path can be a drive, and "C|" is stored
                        // as "C:" so that shorten_path recognises it later.
                        if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        url.path.push_back(std::move(buffer));
                    }
                    // Besides starting the next segment, this gives the moved-from string a known
                    // state again.
                    buffer.clear();
                    if (c == '?') {
                        url.query.emplace();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::Fragment;
                    }
                } else {
                    // Encoding goes byte by byte, so a non-ASCII character becomes one triplet per
                    // UTF-8 byte: "é" turns into "%C3%A9".
                    append_encoded(buffer, static_cast<unsigned char>(c), PathSet);
                }
                break;

            case State::OpaquePath:
                if (c == '?') {
                    url.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c == ' ') {
                    // A space just before the query or fragment is encoded, so that it survives
                    // when those are later removed.
                    const int next = at(p + 1);
                    url.path[0] += (next == '?' || next == '#') ? "%20" : " ";
                } else if (c != eof) {
                    append_encoded(url.path[0], static_cast<unsigned char>(c), C0ControlSet);
                }
                break;

            case State::Query:
                // For set_search a '#' is query text, so it cannot start a fragment. url.query
                // must already be engaged here, because the line below writes through it.
                if ((!state_override && c == '#') || c == eof) {
                    if (c == '#') {
                        url.fragment.emplace();
                        state = State::Fragment;
                    }
                } else {
                    append_encoded(*url.query, static_cast<unsigned char>(c), special ? SpecialQuerySet : QuerySet);
                }
                break;

            case State::Fragment:
                if (c != eof) {
                    append_encoded(*url.fragment, static_cast<unsigned char>(c), FragmentSet);
                }
                break;
        }
        // Tested after the state has run, so the end of input gets handled as well; a state that
        // stepped back at the end earns one more round.
        if (p >= n) {
            break;
        }
    }
    return Outcome::Ok;
}

// Strips tabs and newlines (and, for a whole URL, leading and trailing C0 controls and spaces)
// and repairs ill-formed UTF-8. Returns a view of input when nothing needed changing.
std::string_view clean_input(std::string_view input, bool trim, std::string& storage) {
    if (trim) {
        while (!input.empty() && is_c0_control_or_space(input.front())) {
            input.remove_prefix(1);
        }
        while (!input.empty() && is_c0_control_or_space(input.back())) {
            input.remove_suffix(1);
        }
    }
    bool has_tab_or_newline = false;
    for (char c : input) {
        has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
    }
    std::string_view cleaned = input;
    // The copy is made just when something has to go. The returned view may point into storage, so
    // the caller must keep storage alive, and unchanged, while using it.
    if (has_tab_or_newline) {
        storage.reserve(input.size());
        for (char c : input) {
            if (!is_tab_or_newline(c)) {
                storage.push_back(c);
            }
        }
        cleaned = storage;
    }
    if (auto repaired = utf8_with_replacement(cleaned)) {
        storage = std::move(*repaired);
        cleaned = storage;
    }
    return cleaned;
}

}  // namespace

// The comparison is exact, which works because the parser stores schemes in lowercase.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" || scheme == "file";
}

// "file" is special yet has no default port, so it yields nothing, as unknown schemes do.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// The record is built in a local, so a failure at any state returns nothing rather than a partly
// filled Url.
std::optional<Url> parse(std::string_view input, const Url* base) {
    std::string storage;
    const std::string_view cleaned = clean_input(input, true, storage);
    Url url;
    if (basic_parse(cleaned, base, url, std::nullopt) == Outcome::Failure) {
        return std::nullopt;
    }
    return url;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

namespace {

// Runs the parser on value with a state override, as the setters do: no trimming of C0
// controls and spaces, only of tabs and newlines.
void parse_with_override(Url& url, std::string_view value, State state) {
    // No base is passed: the states the setters start from return or finish before reaching one
    // that reads it. The outcome is dropped, so callers cannot tell a refused value from an
    // accepted one.
    std::string storage;
    const std::string_view cleaned = clean_input(value, false, storage);
    (void)basic_parse(cleaned, nullptr, url, state);
}

// field must be the username or password of url itself. The value is encoded directly, without the
// state machine, so a ':' or '@' in it does not split anything. An empty value clears the field.
void set_userinfo(const Url& url, std::string& field, std::string_view value) {
    if (!url.can_have_username_password_or_port()) {
        return;
    }
    const auto repaired = utf8_with_replacement(value);
    field.clear();
    append_encoded(field, repaired ? std::string_view(*repaired) : value, UserinfoSet);
}

// The search and hash setters: empty removes the component, one leading prefix is dropped.
void set_query_or_fragment(Url& url, std::optional<std::string>& field, std::string_view value, char prefix, State state) {
    if (value.empty()) {
        field.reset();
        return;
    }
    if (value.front() == prefix) {
        value.remove_prefix(1);
    }
    // The Query and Fragment states append to an existing string, so the old text must go and the
    // optional must hold a value first.
    field.emplace();
    parse_with_override(url, value, state);
}

}  // namespace

// These parts have no place to stand in a URL without a host, so the setters for them do nothing
// when this is false.
bool Url::can_have_username_password_or_port() const { return host && !host->empty() && scheme != "file"; }

// Parsing goes into a separate value without a base, so a relative or malformed text returns false
// and leaves this URL as it was.
bool Url::set_href(std::string_view value) {
    auto parsed = parse(value);
    if (!parsed) {
        return false;
    }
    *this = std::move(*parsed);
    return true;
}

// The added ':' lets "https" work like "https:"; the machine returns at the first colon and does
// not read what follows.
void Url::set_protocol(std::string_view value) {
    std::string with_colon(value);
    with_colon.push_back(':');
    parse_with_override(*this, with_colon, State::SchemeStart);
}

void Url::set_username(std::string_view value) { set_userinfo(*this, username, value); }

void Url::set_password(std::string_view value) { set_userinfo(*this, password, value); }

void Url::set_host(std::string_view value) {
    if (!has_opaque_path) {
        parse_with_override(*this, value, State::Host);
    }
}

void Url::set_hostname(std::string_view value) {
    if (!has_opaque_path) {
        parse_with_override(*this, value, State::Hostname);
    }
}

// An empty value removes the port, which the state machine would instead refuse.
void Url::set_port(std::string_view value) {
    if (!can_have_username_password_or_port()) {
        return;
    }
    if (value.empty()) {
        port.reset();
        return;
    }
    parse_with_override(*this, value, State::Port);
}

void Url::set_pathname(std::string_view value) {
    if (has_opaque_path) {
        return;
    }
    // Path segments are appended, so the old ones must go first. An empty value then gives "/" for
    // a special URL or one without a host, and an empty path for other URLs with a host.
    path.clear();
    parse_with_override(*this, value, State::PathStart);
}

void Url::set_search(std::string_view value) { set_query_or_fragment(*this, query, value, '?', State::Query); }

void Url::set_hash(std::string_view value) { set_query_or_fragment(*this, fragment, value, '#', State::Fragment); }

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_with_port() const {
    if (!host) {
        return {};
    }
    if (!port) {
        return *host;
    }
    return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::port_string() const { return port ? std::to_string(*port) : std::string(); }

// An opaque path is returned as it stands. Otherwise a slash precedes every segment, so "a" and ""
// give "/a/", and an empty list gives an empty string.
std::string Url::pathname() const {
    if (has_opaque_path) {
        return path.empty() ? std::string() : path[0];
    }
    std::string out;
    for (const std::string& segment : path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

// An empty query and an absent one look alike here, but href keeps the bare '?' of the empty one.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::href() const {
    std::string out;
    out.reserve(scheme.size() + 3 + username.size() + password.size() + (host ? host->size() : 0) + 6 + 64);
    out += scheme;
    out.push_back(':');
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out.push_back(':');
                out += password;
            }
            out.push_back('@');
        }
        out += *host;
        if (port) {
            out.push_back(':');
            out += std::to_string(*port);
        }
    } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
        // Keeps "web+demo:/.//not-a-host/" from reading back as a URL with a host.
        out += "/.";
    }
    out += pathname();
    if (query) {
        out.push_back('?');
        out += *query;
    }
    if (fragment) {
        out.push_back('#');
        out += *fragment;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        // The origin of the URL the blob was made from, when that is an http(s) URL.
        const auto inner = parse(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        std::string out = scheme + "://" + host.value_or(std::string());
        if (port) {
            out.push_back(':');
            out += std::to_string(*port);
        }
        return out;
    }
    return "null";
}

}  // namespace orvella::url
