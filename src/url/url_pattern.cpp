// URL Pattern: splitting constructor strings, canonicalizing component patterns, compiling and
// matching URLs.
#include "url/url_pattern.h"

#include <algorithm>

#include "url/url_internal.h"

namespace orvella::url {

using pattern::Component;
using pattern::EncodingCallback;
using pattern::Options;
using pattern::Part;
using pattern::PartType;
using pattern::PatternInit;
using pattern::Token;
using pattern::TokenType;

namespace {

// The list is used in two ways: compile() looks a literal protocol up in it before dropping a
// default port, and protocol_matches_special_scheme() runs a compiled protocol pattern over it, so
// that "http{s}?" counts as well.
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

Failure canon_failure(std::string_view what, std::string_view value) {
    return fail("invalid URL pattern: " + std::string(what) + " \"" + std::string(value) + "\" is not valid");
}

// The URL parser drops ASCII tab and newline from its input wherever they are.
std::string without_tab_or_newline(std::string_view value) {
    // Needed by the callbacks that do not hand the raw text to parse() or to a Url setter; they
    // have to do this part of the parser's work themselves.
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

std::string encoded(std::string_view value, detail::EncodeSet set) {
    std::string out;
    detail::append_encoded(out, value, set);
    return out;
}

// The encoding callbacks. The standard runs the URL parser from a given state on a dummy
// "https://dummy.invalid/" URL; where our URL offers the same step as a setter we use it, and
// elsewhere the same result through the parser's entry point or its percent-encode sets.

Url dummy_url() {
    // Parsed once, then copied for each caller, so a setter used in one callback cannot leave
    // anything behind for the next one.
    static const Url dummy = *parse("https://dummy.invalid/");
    return dummy;
}

Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    // The parser validates and lowercases the scheme: "HTTPS" comes back as "https". The fixed
    // rest of the address is there just to make a complete URL and is thrown away.
    const auto parsed = parse(std::string(value) + "://dummy.invalid/");
    if (!parsed) return canon_failure("protocol", value);
    return parsed->scheme;
}

Result<std::string> canonicalize_username(std::string_view value) {
    Url dummy = dummy_url();
    // The setter applies the username percent-encoding; the encoded text is read back from the
    // field.
    dummy.set_username(value);
    return dummy.username;
}

Result<std::string> canonicalize_password(std::string_view value) {
    Url dummy = dummy_url();
    dummy.set_password(value);
    return dummy.password;
}

Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    // The hostname state: the host ends at a path, query or fragment start; a port is refused.
    const std::string input = without_tab_or_newline(value);
    // "example.com/x" leaves "example.com" in the buffer. A colon is tolerated between "[" and
    // "]", where it belongs to an IPv6 address; elsewhere it would begin a port.
    std::string buffer;
    bool inside_brackets = false;
    for (char c : input) {
        if (c == ':' && !inside_brackets) return canon_failure("hostname", value);
        if (c == '/' || c == '?' || c == '#' || c == '\\') break;
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
        buffer += c;
    }
    // The value was not empty, yet nothing came before the first separator, as in "/x". That is a
    // failure, unlike an empty value, which is returned as empty above.
    if (buffer.empty()) return canon_failure("hostname", value);
    auto host = detail::parse_host(buffer, false);
    if (!host) return canon_failure("hostname", value);
    return std::move(*host);
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    // A callback sees one fixed-text piece of the pattern, which may be a fragment such as
    // "[2001:DB8:" ahead of a group. A fragment cannot be parsed as an address, so the characters
    // are checked one by one and lowercased.
    for (char c : value) {
        if (!detail::is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':') {
            return canon_failure("IPv6 hostname", value);
        }
        out += detail::ascii_lower(c);
    }
    return out;
}

Result<std::string> canonicalize_port(std::string_view value) {
    if (value.empty()) return std::string();
    // The port state with a state override: leading digits make the port, the rest is ignored.
    const std::string input = without_tab_or_newline(value);
    std::uint32_t port = 0;
    std::size_t digits = 0;
    for (char c : input) {
        if (!detail::is_ascii_digit(c)) break;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing inside the loop also keeps the sum from overflowing: the next round starts from
        // at most 65535, so it reaches at most 655359, far below the 32-bit limit.
        if (port > 65535) return canon_failure("port", value);
        ++digits;
    }
    // No leading digit is an error, so "abc" fails while "8080abc" gives 8080.
    if (digits == 0) return canon_failure("port", value);
    // The dummy URL's scheme is https, so 443 is its default port and serializes as nothing.
    if (port == 443) return std::string();
    // Printing the number again drops leading zeros: "0080" becomes "80".
    return std::to_string(port);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // A piece of a path may not start with "/"; "/-" in front keeps the parser from adding a
    // slash or reading a leading dot segment, and is cut off again below.
    const bool leading_slash = value.front() == '/';
    Url dummy = dummy_url();
    // For "foo" the setter gets "/-foo" and the two characters in front are erased afterwards,
    // which gives "foo". A value such as "/foo" goes in and comes out without that detour.
    dummy.set_pathname((leading_slash ? std::string() : std::string("/-")) + std::string(value));
    std::string result = dummy.pathname();
    if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
    return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // The opaque path state: "?" and "#" end the path; a space stays unless a query or
    // fragment follows it at once; controls and non-ASCII are percent-encoded.
    const std::string input = without_tab_or_newline(value);
    const std::string_view path = std::string_view(input).substr(0, input.find_first_of("?#"));
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto b = static_cast<unsigned char>(path[i]);
        // The last condition says that "?" or "#" was found. For "a ?b" the path is "a " (2 of 4
        // bytes), so its last space becomes "%20"; in "a b" the space stays.
        if (b == ' ' && i + 1 == path.size() && path.size() < input.size()) {
            out += "%20";
        } else {
            detail::append_encoded(out, b, detail::C0ControlSet);
        }
    }
    return out;
}

Result<std::string> canonicalize_search(std::string_view value) {
    // Uses the query set for special schemes whatever the pattern's protocol is. Nothing here can
    // fail; the Result type is needed for the EncodingCallback signature.
    return encoded(without_tab_or_newline(value), detail::SpecialQuerySet);
}

Result<std::string> canonicalize_hash(std::string_view value) {
    return encoded(without_tab_or_newline(value), detail::FragmentSet);
}

// One compiled component: its parts, its settings and its normalized pattern string.
struct CompiledComponent {
    // A shortcut for matches(), worked out once by compile_component(). It has to agree with
    // parts: AnyText skips the matcher, Exact compares one string, and General runs match_parts().
    enum class Shape { AnyText, Exact, General };
    std::vector<Part> parts;
    Options options;
    std::string pattern_string;
    Shape shape = Shape::General;

    bool matches(std::string_view value) const {
        switch (shape) {
        case Shape::AnyText:
            return true;
        case Shape::Exact:
            // No parts means an empty pattern, which accepts just the empty value. Otherwise there
            // is exactly one fixed text, compared byte for byte.
            return parts.empty() ? value.empty() : value == parts.front().value;
        case Shape::General:
            break;
        }
        return pattern::match_parts(parts, options, value).has_value();
    }
};

// Turns one component's pattern text into its compiled form: parse it with encode applied to the
// fixed text, refuse regexp groups, write the normalized string, then pick the shape. The parser
// below also uses it for the protocol, so a regexp group there already fails while the string is
// being split.
Result<CompiledComponent> compile_component(std::string_view input, EncodingCallback encode, const Options& options) {
    auto parts = pattern::parse_pattern_string(input, options, encode);
    if (!parts) return parts.failure();
    for (const Part& part : parts.value()) {
        if (part.type == PartType::Regexp) {
            return fail("regexp groups are not supported in URL patterns: (" + part.value + ") in \"" +
                        std::string(input) + "\"");
        }
    }
    CompiledComponent component;
    component.parts = std::move(parts.value());
    component.options = options;
    component.pattern_string = pattern::generate_pattern_string(component.parts, options);
    const auto& p = component.parts;
    // The modifier matters: "{a}?" is one fixed-text part too, but it also accepts the empty value
    // and so needs the general matcher.
    if (p.empty() || (p.size() == 1 && p[0].type == PartType::FixedText && p[0].modifier == pattern::Modifier::None)) {
        // A wildcard with a prefix or suffix is left out because the value must then contain that
        // text. Examples: "example.com" is Exact, "*" is AnyText and "*.example.com" stays
        // General.
        component.shape = CompiledComponent::Shape::Exact;
    } else if (p.size() == 1 && p[0].type == PartType::FullWildcard && p[0].prefix.empty() && p[0].suffix.empty()) {
        // "*", and "*?", "*+", "**" alike: every value matches.
        component.shape = CompiledComponent::Shape::AnyText;
    }
    return component;
}

// Asks whether the pattern could match at least one special scheme, not whether it matches only
// those. A protocol of "*" therefore counts as special.
bool protocol_matches_special_scheme(const CompiledComponent& protocol) {
    return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                       [&](std::string_view scheme) { return protocol.matches(scheme); });
}

// The standard's constructor string parser: walks the lenient tokens and cuts the string into
// components at the separators that are not pattern syntax.
class ConstructorStringParser {
public:
    enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

    ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
        : m_input(input), m_tokens(std::move(tokens)) {}

    Result<PatternInit> run() {
        while (m_index < m_tokens.size()) {
            // Set again for each token, because change_state() and rewind() put it to 0 when they
            // have already placed m_index on the token to look at next.
            m_increment = 1;
            // Tested before the group handling, so an unclosed "{" cannot swallow the end and
            // leave the last component unstored.
            if (m_tokens[m_index].type == TokenType::End) {
                if (m_state == State::Init) {
                    // No protocol: a relative constructor string.
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else {
                        // Nothing is skipped here because the first token is already part of the
                        // path, while "#" and "?" are separators and are dropped.
                        change_state(State::Pathname, 0);
                    }
                    m_index += m_increment;
                    continue;
                }
                if (m_state == State::Authority) {
                    // No "@": there is no user name or password.
                    rewind_and_set_state(State::Hostname);
                    m_index += m_increment;
                    continue;
                }
                // Stores the component being read. The end token's index closes its text.
                change_state(State::Done, 0);
                break;
            }
            if (m_tokens[m_index].type == TokenType::Open) {
                ++m_group_depth;
                m_index += m_increment;
                continue;
            }
            // Separators inside "{...}" belong to the group and must not split the string, so the
            // tokens up to the closing brace are passed over. The closing token itself goes on to
            // step(), where it matches no separator.
            if (m_group_depth > 0) {
                if (m_tokens[m_index].type == TokenType::Close) {
                    --m_group_depth;
                } else {
                    m_index += m_increment;
                    continue;
                }
            }
            if (auto stepped = step(); !stepped) return stepped.failure();
            m_index += m_increment;
        }
        // A host written without a port means the default port, which a URL shows as an empty
        // port. Left absent, it would later turn into "*" and admit any port. When no host was
        // given the port stays absent, so a base can supply it.
        if (m_result[Component::Hostname] && !m_result[Component::Port]) m_result[Component::Port] = std::string();
        return std::move(m_result);
    }

private:
    // Handles one token outside a group. A token that is no separator for the current state
    // changes nothing, and run() then moves on by one.
    Status step() {
        switch (m_state) {
        case State::Init:
            // A colon shows that there is a protocol, but its text lies behind m_index; going back
            // to the start lets the Protocol state read it.
            if (is_non_special_char(m_index, ":")) rewind_and_set_state(State::Protocol);
            break;
        case State::Protocol:
            if (is_non_special_char(m_index, ":")) {
                // Must come before change_state(): it reads the text from m_component_start to the
                // colon, and change_state() moves that start. The flag it sets decides the next
                // state here and the default path later.
                if (auto computed = compute_protocol_matches_special_scheme(); !computed) return computed;
                State next = State::Pathname;
                std::size_t skip = 1;
                if (is_non_special_char(m_index + 1, "/") && is_non_special_char(m_index + 2, "/")) {
                    next = State::Authority;
                    skip = 3;
                } else if (m_protocol_matches_special_scheme) {
                    next = State::Authority;
                }
                change_state(next, skip);
            }
            break;
        case State::Authority:
            if (is_non_special_char(m_index, "@")) {
                rewind_and_set_state(State::Username);
            } else if (is_non_special_char(m_index, "/") || is_search_prefix() || is_hash_prefix()) {
                rewind_and_set_state(State::Hostname);
            }
            break;
        case State::Username:
            if (is_non_special_char(m_index, ":")) {
                change_state(State::Password, 1);
            } else if (is_non_special_char(m_index, "@")) {
                // No password component is stored on this way, so "user@host" leaves the password
                // absent and compile() later makes it "*".
                change_state(State::Hostname, 1);
            }
            break;
        case State::Password:
            if (is_non_special_char(m_index, "@")) change_state(State::Hostname, 1);
            break;
        case State::Hostname:
            // Counts brackets so that the colons in "[::1]:8080" are not taken for the port
            // separator; the one after "]" is.
            if (is_non_special_char(m_index, "[")) {
                ++m_ipv6_bracket_depth;
            } else if (is_non_special_char(m_index, "]")) {
                --m_ipv6_bracket_depth;
            } else if (is_non_special_char(m_index, ":") && m_ipv6_bracket_depth == 0) {
                change_state(State::Port, 1);
            } else if (is_non_special_char(m_index, "/")) {
                // A skip of 0 keeps the "/" as the first character of the path. The separators
                // ":", "?" and "#" are skipped with 1 and do not appear in the stored text.
                change_state(State::Pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Port:
            if (is_non_special_char(m_index, "/")) {
                change_state(State::Pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Pathname:
            if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Search:
            if (is_hash_prefix()) change_state(State::Hash, 1);
            break;
        case State::Hash:
        case State::Done:
            break;
        }
        return {};
    }

    // Init, Authority and Done have no text of their own, so leaving one of them stores nothing.
    static std::optional<Component> component_of(State state) {
        switch (state) {
        case State::Protocol:
            return Component::Protocol;
        case State::Username:
            return Component::Username;
        case State::Password:
            return Component::Password;
        case State::Hostname:
            return Component::Hostname;
        case State::Port:
            return Component::Port;
        case State::Pathname:
            return Component::Pathname;
        case State::Search:
            return Component::Search;
        case State::Hash:
            return Component::Hash;
        case State::Init:
        case State::Authority:
        case State::Done:
            break;
        }
        return std::nullopt;
    }

    static bool is_one_of(State state, std::initializer_list<State> states) {
        return std::find(states.begin(), states.end(), state) != states.end();
    }

    // Stores the text of the state being left, fills in components that were jumped over, then
    // starts the new one skip tokens further on. The order matters: the text is cut from the old
    // m_component_start and m_index, and the defaults depend on the old m_state.
    void change_state(State new_state, std::size_t skip) {
        if (const auto component = component_of(m_state)) m_result[*component] = make_component_string();
        // A relative string leaves Init directly. Its missing components must stay absent, because
        // resolve_against_base() takes an absent one from the base and an empty one as given.
        if (m_state != State::Init && new_state != State::Done) {
            // Leaving the authority for a later component: the host is given, even if empty.
            if (is_one_of(m_state, {State::Protocol, State::Authority, State::Username, State::Password}) &&
                is_one_of(new_state, {State::Port, State::Pathname, State::Search, State::Hash}) &&
                !m_result[Component::Hostname]) {
                m_result[Component::Hostname] = std::string();
            }
            if (is_one_of(m_state, {State::Protocol, State::Authority, State::Username, State::Password,
                                    State::Hostname, State::Port}) &&
                is_one_of(new_state, {State::Search, State::Hash}) && !m_result[Component::Pathname]) {
                m_result[Component::Pathname] = m_protocol_matches_special_scheme ? "/" : "";
            }
            if (is_one_of(m_state, {State::Protocol, State::Authority, State::Username, State::Password,
                                    State::Hostname, State::Port, State::Pathname}) &&
                new_state == State::Hash && !m_result[Component::Search]) {
                m_result[Component::Search] = std::string();
            }
        }
        m_state = new_state;
        m_index += skip;
        m_component_start = m_index;
        m_increment = 0;
    }

    void rewind() {
        m_index = m_component_start;
        m_increment = 0;
    }

    void rewind_and_set_state(State state) {
        rewind();
        m_state = state;
    }

    // Lets callers look ahead, as the test for "//" does with m_index + 2, without running off the
    // end. Past the end it answers with the last token, which requires a list that is not empty.
    const Token& safe_token(std::size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }

    bool is_non_special_char(std::size_t index, std::string_view value) const {
        const Token& token = safe_token(index);
        return token.value == value && (token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
                                        token.type == TokenType::InvalidChar);
    }

    bool is_hash_prefix() const { return is_non_special_char(m_index, "#"); }

    bool is_search_prefix() const {
        // Covers an escaped "?", which starts the query wherever it stands. An unescaped one has a
        // modifier type and is decided by the token before it: in "/:id?x" it makes the group
        // optional, in "/foo?x" it begins the query.
        if (is_non_special_char(m_index, "?")) return true;
        if (m_tokens[m_index].value != "?") return false;
        if (m_index == 0) return true;
        // A "?" right after a group is that group's modifier, not a query.
        const TokenType previous = safe_token(m_index - 1).type;
        return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
               previous != TokenType::Asterisk;
    }

    // Cuts the text from the original input by byte offsets instead of joining token values, so
    // that backslashes, braces and other syntax survive for the later parse of the component.
    std::string make_component_string() const {
        const std::size_t start = safe_token(m_component_start).index;
        const std::size_t end = m_tokens[m_index].index;
        return std::string(m_input.substr(start, end - start));
    }

    Status compute_protocol_matches_special_scheme() {
        auto protocol = compile_component(make_component_string(), canonicalize_protocol, pattern::kDefaultOptions);
        if (!protocol) return protocol.failure();
        // The flag is only ever raised here; it starts as false, and the protocol is read once per
        // parser.
        if (protocol_matches_special_scheme(protocol.value())) m_protocol_matches_special_scheme = true;
        return {};
    }

    // A view, so the caller's text has to outlive the parser. The component strings in m_result
    // are copies and do not depend on it.
    std::string_view m_input;
    std::vector<Token> m_tokens;
    PatternInit m_result;
    std::size_t m_component_start = 0;
    std::size_t m_index = 0;
    std::size_t m_increment = 1;
    std::size_t m_group_depth = 0;
    std::size_t m_ipv6_bracket_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    State m_state = State::Init;
};

bool is_absolute_pathname(std::string_view input) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (input.size() < 2) return false;
    // The accepted forms are "/a", an escaped slash as in "\/a", and a group that opens with a
    // slash as in "{/a}".
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

std::string strip_leading(std::string value, char c) {
    // Removes one character at most; a second one stays as text.
    if (!value.empty() && value.front() == c) value.erase(0, 1);
    return value;
}

// The standard's "process a URLPatternInit" for patterns: components a base URL supplies, when
// the constructor string gives nothing as specific, are copied from it as literal text.
PatternInit resolve_against_base(const PatternInit& init, const Url* base) {
    PatternInit result;
    auto given = [&init](std::initializer_list<Component> components) {
        return std::any_of(components.begin(), components.end(), [&](Component c) { return init[c].has_value(); });
    };
    if (base) {
        using pattern::escape_pattern_string;
        if (!given({Component::Protocol})) result[Component::Protocol] = escape_pattern_string(base->scheme);
        if (!given({Component::Protocol, Component::Hostname})) {
            result[Component::Hostname] = escape_pattern_string(base->host.value_or(std::string()));
        }
        if (!given({Component::Protocol, Component::Hostname, Component::Port})) {
            result[Component::Port] = base->port ? std::to_string(*base->port) : std::string();
        }
        if (!given({Component::Protocol, Component::Hostname, Component::Port, Component::Pathname})) {
            result[Component::Pathname] = escape_pattern_string(base->pathname());
        }
        if (!given({Component::Protocol, Component::Hostname, Component::Port, Component::Pathname,
                    Component::Search})) {
            result[Component::Search] = escape_pattern_string(base->query.value_or(std::string()));
        }
        if (!given({Component::Protocol, Component::Hostname, Component::Port, Component::Pathname, Component::Search,
                    Component::Hash})) {
            result[Component::Hash] = escape_pattern_string(base->fragment.value_or(std::string()));
        }
    }
    // From here on what the constructor string gave is written over, or in place of, the values
    // from the base.
    if (init[Component::Protocol]) {
        std::string protocol = *init[Component::Protocol];
        if (!protocol.empty() && protocol.back() == ':') protocol.pop_back();
        result[Component::Protocol] = std::move(protocol);
    }
    for (Component c : {Component::Username, Component::Password, Component::Hostname, Component::Port}) {
        if (init[c]) result[c] = init[c];
    }
    if (init[Component::Pathname]) {
        std::string pathname = *init[Component::Pathname];
        if (base && !base->has_opaque_path && !is_absolute_pathname(pathname)) {
            // A relative path replaces the base path's last segment.
            const std::string base_path = pattern::escape_pattern_string(base->pathname());
            const std::size_t slash = base_path.rfind('/');
            if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
        }
        result[Component::Pathname] = std::move(pathname);
    }
    if (init[Component::Search]) result[Component::Search] = strip_leading(*init[Component::Search], '?');
    if (init[Component::Hash]) result[Component::Hash] = strip_leading(*init[Component::Hash], '#');
    return result;
}

// The access policy's reading of what a pattern leaves out: an unstated or empty path ("/"
// included), query or fragment admits any. The host's port keeps the standard's rule.
void apply_policy_defaults(PatternInit& init) {
    auto& pathname = init[Component::Pathname];
    if (!pathname || pathname->empty() || *pathname == "/") pathname = "*";
    for (Component c : {Component::Search, Component::Hash}) {
        if (!init[c] || init[c]->empty()) init[c] = "*";
    }
}

bool hostname_pattern_is_ipv6(std::string_view input) {
    if (input.size() < 2) return false;
    // The bracket may stand bare, inside a group or escaped. The answer picks the hostname
    // callback, since a piece of an address such as "[::" would fail the ordinary host parser.
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

}  // namespace

namespace pattern {

Result<PatternInit> parse_constructor_string(std::string_view input) {
    // Lenient, because a whole constructor string holds things that are not valid pattern syntax,
    // such as the colon before "//". Each component is parsed on its own later.
    auto tokens = tokenize(input, TokenizePolicy::Lenient);
    if (!tokens) return tokens.failure();
    return ConstructorStringParser(input, std::move(tokens.value())).run();
}

}  // namespace pattern

// Indexed by pattern::Component, in the same order as kPatternComponents; exec() and component()
// rely on that when they use plain numbers.
struct UrlPattern::Compiled {
    std::array<CompiledComponent, 8> components;
};

UrlPattern::UrlPattern(std::string text, std::unique_ptr<Compiled> compiled)
    : m_text(std::move(text)), m_compiled(std::move(compiled)) {}
// Defined here and not in the header because the unique_ptr members of this class need the
// complete Compiled type, which the header only declares. The destructor is here for the same
// reason.
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
// Copies are deep, so no two patterns share compiled data. The null check covers copying a pattern
// that has been moved from.
UrlPattern::UrlPattern(const UrlPattern& other)
    : m_text(other.m_text), m_compiled(other.m_compiled ? std::make_unique<Compiled>(*other.m_compiled) : nullptr) {}
UrlPattern& UrlPattern::operator=(const UrlPattern& other) {
    // Makes the copy first and then moves it in, so if copying throws, this object still holds its
    // old pattern.
    if (this != &other) *this = UrlPattern(other);
    return *this;
}
UrlPattern::~UrlPattern() = default;

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string, PatternDefaults defaults,
                                       const Url* base) {
    // The standard works on scalar values: ill-formed UTF-8 reads as U+FFFD, as it would from
    // a JavaScript string.
    const auto repaired = detail::utf8_with_replacement(constructor_string);
    const std::string_view input = repaired ? std::string_view(*repaired) : constructor_string;

    auto init = pattern::parse_constructor_string(input);
    if (!init) return init.failure();
    if (!base && !(*init)[Component::Protocol]) {
        return fail("invalid URL pattern: \"" + std::string(input) + "\" is relative and no base URL was given");
    }
    // The order is: take from the base, apply the policy, then turn whatever is still absent into
    // "*". After that loop each component has a value, which the dereferences below depend on.
    PatternInit processed = resolve_against_base(*init, base);
    if (defaults == PatternDefaults::Policy) apply_policy_defaults(processed);
    for (auto& component : processed.components) {
        if (!component) component = "*";
    }
    const std::string& protocol = *processed[Component::Protocol];
    // A reference into processed, so clearing it below changes the text that the port step
    // compiles.
    std::string& port = *processed[Component::Port];
    const bool special = std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), protocol) != kSpecialSchemes.end();
    // A parsed URL drops its scheme's default port, so "http" with port "80" has to become an
    // empty port or it would match nothing. The protocol is compared as literal text; a pattern
    // such as "http{s}?" keeps its port as written.
    if (special && default_port(protocol) && port == std::to_string(*default_port(protocol))) port.clear();

    auto compiled = std::make_unique<Compiled>();
    auto& out = compiled->components;
    const auto& hostname = *processed[Component::Hostname];
    struct Step {
        Component component;
        EncodingCallback encode;
        Options options;
    };
    const Step steps[] = {
        {Component::Protocol, canonicalize_protocol, pattern::kDefaultOptions},
        {Component::Username, canonicalize_username, pattern::kDefaultOptions},
        {Component::Password, canonicalize_password, pattern::kDefaultOptions},
        {Component::Hostname, hostname_pattern_is_ipv6(hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
         pattern::kHostnameOptions},
        {Component::Port, canonicalize_port, pattern::kDefaultOptions},
    };
    // The first failure ends the compile; no half-built pattern reaches the caller.
    for (const Step& step : steps) {
        auto component = compile_component(*processed[step.component], step.encode, step.options);
        if (!component) return component.failure();
        out[step.component] = std::move(component.value());
    }
    // Paths are hierarchical only under a protocol that can be a special scheme.
    const bool hierarchical = protocol_matches_special_scheme(out[Component::Protocol]);
    const Step rest[] = {
        {Component::Pathname, hierarchical ? canonicalize_pathname : canonicalize_opaque_pathname,
         hierarchical ? pattern::kPathnameOptions : pattern::kDefaultOptions},
        {Component::Search, canonicalize_search, pattern::kDefaultOptions},
        {Component::Hash, canonicalize_hash, pattern::kDefaultOptions},
    };
    for (const Step& step : rest) {
        auto component = compile_component(*processed[step.component], step.encode, step.options);
        if (!component) return component.failure();
        out[step.component] = std::move(component.value());
    }
    // text() returns the caller's string as it was given, not the repaired input.
    return UrlPattern(std::string(constructor_string), std::move(compiled));
}

namespace {

// The eight values a URL offers to a pattern, as the standard's match takes them.
std::array<std::string, 8> component_values(const Url& url) {
    // The order has to follow kPatternComponents, because exec() pairs these values with the
    // compiled components by number. Absent parts become empty strings, which is what an empty
    // component pattern accepts.
    return {url.scheme,
            url.username,
            url.password,
            url.host.value_or(std::string()),
            url.port ? std::to_string(*url.port) : std::string(),
            url.pathname(),
            url.query.value_or(std::string()),
            url.fragment.value_or(std::string())};
}

}  // namespace

bool UrlPattern::matches(const Url& url) const {
    // Runs on every page call: test the components that hold text first, and build the port
    // and path strings only for a pattern that looks at them.
    const auto& c = m_compiled->components;
    // A named object rather than a temporary, so that the conditional expressions for host, query
    // and fragment refer to existing strings and copy nothing.
    static const std::string empty;
    if (!c[Component::Protocol].matches(url.scheme) || !c[Component::Hostname].matches(url.host ? *url.host : empty) ||
        !c[Component::Username].matches(url.username) || !c[Component::Password].matches(url.password) ||
        !c[Component::Search].matches(url.query ? *url.query : empty) ||
        !c[Component::Hash].matches(url.fragment ? *url.fragment : empty)) {
        return false;
    }
    // CompiledComponent::matches() would return true for AnyText as well, but its argument would
    // have been built by then. Testing the shape first avoids the to_string() call, and likewise
    // pathname() below.
    if (c[Component::Port].shape != CompiledComponent::Shape::AnyText &&
        !c[Component::Port].matches(url.port ? std::to_string(*url.port) : empty)) {
        return false;
    }
    return c[Component::Pathname].shape == CompiledComponent::Shape::AnyText ||
           c[Component::Pathname].matches(url.pathname());
}

bool UrlPattern::matches(std::string_view url_text, const Url* base) const {
    const auto url = parse(url_text, base);
    return url && matches(*url);
}

std::optional<PatternMatch> UrlPattern::exec(const Url& url) const {
    // Unlike matches(), this builds all eight values at once, since each one is handed back in the
    // result.
    auto values = component_values(url);
    PatternMatch result;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const CompiledComponent& component = m_compiled->components[i];
        // The shape shortcuts are not used here because they give a plain yes or no, and the
        // groups need their spans.
        const auto spans = pattern::match_parts(component.parts, component.options, values[i]);
        if (!spans) return std::nullopt;
        ComponentMatch& match = result[i];
        std::size_t group = 0;
        for (const Part& part : component.parts) {
            // Fixed text has no entry in spans, so group counts only the other parts. Advancing it
            // for fixed text too would shift each later group onto the wrong span.
            if (part.type == PartType::FixedText) continue;
            const auto& span = (*spans)[group++];
            std::optional<std::string> value;
            // A span is a start and an end offset, the end not included: {7, 9} in "/books/12"
            // gives "12". A group that took no part keeps an empty optional, which differs from
            // one that matched an empty string.
            if (span) value = values[i].substr(span->first, span->second - span->first);
            match.groups.emplace_back(part.name, std::move(value));
        }
        // Moved only after the groups have been cut out of it.
        match.input = std::move(values[i]);
    }
    return result;
}

std::string UrlPattern::component(std::string_view name) const {
    for (std::size_t i = 0; i < kPatternComponents.size(); ++i) {
        // Returns the normalized form made when compiling, which may differ from what was written.
        // An unknown name gives an empty string, the same answer as for a component whose pattern
        // is empty.
        if (kPatternComponents[i] == name) return m_compiled->components[i].pattern_string;
    }
    return std::string();
}

}  // namespace orvella::url
