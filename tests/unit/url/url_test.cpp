// Unit tests of the URL parser for what the web-platform-tests data does not reach: raw bytes,
// the record's fields, strict domain to ASCII, and host confusions the access policy relies on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "url/idna.h"
#include "url/url.h"

namespace orvella::url {
namespace {

struct HrefCase {
    std::string input;
    const char* href;  // nullptr: the parse fails
};

std::string describe(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7F) {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

void expect_hrefs(const std::vector<HrefCase>& cases) {
    for (const auto& c : cases) {
        const auto url = parse(c.input);
        if (c.href == nullptr) {
            EXPECT_FALSE(url) << describe(c.input) << " parsed as " << (url ? url->href() : "");
        } else {
            ASSERT_TRUE(url) << describe(c.input);
            EXPECT_EQ(url->href(), c.href) << describe(c.input);
        }
    }
}

// Input arrives as UTF-8 bytes from the page and may be ill-formed; a browser would have
// turned each bad sequence into U+FFFD, so that is what must be encoded.
TEST(UrlParse, IllFormedUtf8BecomesReplacementCharacter) {
    expect_hrefs({
        {"https://h/\xFF", "https://h/%EF%BF%BD"},
        {"https://h/a\xE2\x82" "b", "https://h/a%EF%BF%BDb"},  // truncated sequence: one U+FFFD
        {"https://h/\xED\xA0\x80", "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // encoded surrogate
        {"https://h/\xC0\xAF", "https://h/%EF%BF%BD%EF%BF%BD"},  // overlong '/' is no slash
        {"https://h/?\xF4\x90\x80\x80", "https://h/?%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // above U+10FFFF
        {"https://h/#\xE2\x82\xAC", "https://h/#%E2%82%AC"},  // well-formed stays
        {"sc:\xFF", "sc:%EF%BF%BD"},
        {"https://\xFF/", nullptr},  // U+FFFD is not allowed in a domain
        {"https://%FF/", nullptr},   // nor after percent-decoding
        {"sc://\xFF/", "sc://%EF%BF%BD/"},
        {std::string("https://h/a\0b", 13), "https://h/a%00b"},
        {std::string("https://h\0/", 11), nullptr},
    });
}

// A naive accumulator wraps at 2^64 and turns these into small addresses.
TEST(UrlParse, Ipv4NumbersDoNotWrap) {
    expect_hrefs({
        {"http://18446744073709551617/", nullptr},          // 2^64 + 1
        {"http://0x10000000000000001/", nullptr},           // 2^64 + 1 in hex
        {"http://02000000000000000000001/", nullptr},       // 2^64 + 1 in octal
        {"http://1.18446744073709551617/", nullptr},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://0x000000000000000000000000000001/", "http://0.0.0.1/"},
        {"http://1.0x10000/", "http://1.1.0.0/"},
        {"http://1.0x1000000/", nullptr},
    });
}

// The access policy compares origins; each of these must land on the host a browser picks.
TEST(UrlParse, OriginOfConfusableAddresses) {
    const struct {
        const char* input;
        const char* origin;
    } cases[] = {
        {"https://app.orvella.pl/desktop/panel", "https://app.orvella.pl"},
        {"HTTPS://APP.Orvella.PL:443/", "https://app.orvella.pl"},
        {"https://app.orvella.pl:8443/", "https://app.orvella.pl:8443"},
        {"https://app.orvella.pl./", "https://app.orvella.pl."},
        {"https://app.orvella.pl@evil.test/", "https://evil.test"},
        {"https://evil.test\\@app.orvella.pl/", "https://evil.test"},
        {"https://evil.test#@app.orvella.pl/", "https://evil.test"},
        {"https://app.orvella.pl.evil.test/", "https://app.orvella.pl.evil.test"},
        {"https://app%2Eorvella%2Epl/", "https://app.orvella.pl"},
        {"https://app\xE3\x80\x82orvella\xEF\xBC\x8Epl/", "https://app.orvella.pl"},  // U+3002, U+FF0E
        {"https://\xEF\xBD\x81pp.orvella.pl/", "https://app.orvella.pl"},          // fullwidth a
        {"https://app.m\xC3\xBC" "nchen.pl/", "https://app.xn--mnchen-3ya.pl"},
        {"  https://app.orvella.pl/\t", "https://app.orvella.pl"},
        {"https:app.orvella.pl", "https://app.orvella.pl"},
        {"https://0x7f.1/", "https://127.0.0.1"},
        {"https://[0:0:0:0:0:ffff:7f00:1]/", "https://[::ffff:7f00:1]"},
        {"wss://app.orvella.pl/", "wss://app.orvella.pl"},
        {"file:///C:/x", "null"},
        {"data:text/html,x", "null"},
        {"blob:https://app.orvella.pl/id", "https://app.orvella.pl"},
        {"blob:file:///id", "null"},
    };
    for (const auto& c : cases) {
        const auto url = parse(c.input);
        ASSERT_TRUE(url) << describe(c.input);
        EXPECT_EQ(url->origin(), c.origin) << describe(c.input);
    }
}

// The record distinguishes a missing host from an empty one, and leaves out default ports.
TEST(UrlParse, RecordFields) {
    const auto opaque = parse("mailto:a@b");
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->host);
    EXPECT_TRUE(opaque->has_opaque_path);
    EXPECT_EQ(opaque->path, std::vector<std::string>{"a@b"});

    const auto empty_host = parse("sc://?q");
    ASSERT_TRUE(empty_host);
    ASSERT_TRUE(empty_host->host);
    EXPECT_EQ(*empty_host->host, "");
    EXPECT_EQ(empty_host->query, "q");
    EXPECT_FALSE(empty_host->fragment);

    const auto file = parse("file://localhost/c|/x");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->host, "");
    EXPECT_EQ(file->path, (std::vector<std::string>{"c:", "x"}));

    const auto web = parse("https://u:p@h:443/a/b/?#");
    ASSERT_TRUE(web);
    EXPECT_FALSE(web->port);
    EXPECT_EQ(web->path, (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(web->query, "");
    EXPECT_EQ(web->fragment, "");
    EXPECT_EQ(web->href(), "https://u:p@h/a/b/?#");
    EXPECT_EQ(web->search(), "");
    EXPECT_EQ(web->hash(), "");

    const auto other_port = parse("http://h:0443/");
    ASSERT_TRUE(other_port);
    EXPECT_EQ(other_port->port, 443);
    EXPECT_EQ(other_port->host_with_port(), "h:443");
}

TEST(UrlParse, RelativeToBase) {
    const auto base = parse("https://app.orvella.pl/desktop/panel?x#y");
    ASSERT_TRUE(base);
    const struct {
        const char* input;
        const char* href;
    } cases[] = {
        {"", "https://app.orvella.pl/desktop/panel?x"},
        {"other", "https://app.orvella.pl/desktop/other"},
        {"../../../a", "https://app.orvella.pl/a"},
        {"./%2e/b", "https://app.orvella.pl/desktop/b"},
        {"?q", "https://app.orvella.pl/desktop/panel?q"},
        {"#f", "https://app.orvella.pl/desktop/panel?x#f"},
        {"//evil.test", "https://evil.test/"},
        {"\\\\evil.test\\p", "https://evil.test/p"},
        {"/\\evil.test", "https://evil.test/"},
        {"https:x", "https://app.orvella.pl/desktop/x"},
        {"http:x", "http://x/"},
        {"sc:x", "sc:x"},
    };
    for (const auto& c : cases) {
        const auto url = parse(c.input, &*base);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
    const auto opaque_base = parse("sc:opaque");
    ASSERT_TRUE(opaque_base);
    EXPECT_FALSE(parse("x", &*opaque_base));
    const auto fragment_only = parse("#f", &*opaque_base);
    ASSERT_TRUE(fragment_only);
    EXPECT_EQ(fragment_only->href(), "sc:opaque#f");
}

TEST(UrlSchemes, SpecialSchemesAndDefaultPorts) {
    const struct {
        const char* scheme;
        bool special;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"http", true, 80}, {"https", true, 443}, {"ws", true, 80},  {"wss", true, 443},
        {"ftp", true, 21},  {"file", true, {}},   {"HTTP", false, {}}, {"sc", false, {}},
        {"gopher", false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_special_scheme(c.scheme), c.special) << c.scheme;
        EXPECT_EQ(default_port(c.scheme), c.port) << c.scheme;
    }
}

TEST(DomainToAscii, LenientAndStrict) {
    const std::string long_label(64, 'a');
    const struct {
        std::string input;
        std::optional<std::string> lenient;  // nothing: failure
        std::optional<std::string> strict;
        bool needs_uts46 = false;  // a check the Windows IdnToAscii fallback does not make
    } cases[] = {
        {"Example.COM", "example.com", "example.com"},
        {"b\xC3\xBC" "cher.de", "xn--bcher-kva.de", "xn--bcher-kva.de"},
        {"xn--a", "xn--a", {}},  // invalid Punycode: kept as text unless strict
        {"a..b", "a..b", {}},    // empty label
        {long_label + ".pl", long_label + ".pl", {}},
        {"a<b", {}, "a<b"},      // forbidden in a host; strict mode leaves that to its caller
        {"", {}, {}},
        {"\xD7\x90" "a.com", {}, {}, true},  // a left-to-right letter inside a right-to-left label
        {"a\xE2\x80\x8D" "b.com", {}, {}, true},  // ZWJ outside a joining context
        {"\xE2\x80\x8B.com", ".com", {}, true},  // zero width space maps to nothing: an empty label
    };
    const bool uts46 = detail::idna_follows_uts46();
    for (const auto& c : cases) {
        if (c.needs_uts46 && !uts46) {
            std::printf("skipped (IDNA facility is not UTS #46): %s\n", describe(c.input).c_str());
            continue;
        }
        const auto lenient = domain_to_ascii(c.input, false);
        const auto strict = domain_to_ascii(c.input, true);
        EXPECT_EQ(lenient, c.lenient) << describe(c.input);
        EXPECT_EQ(strict, c.strict) << describe(c.input) << " (strict)";
    }
}

// Whatever the parser accepts, serializing and parsing again gives the same URL; the inputs
// are the shapes where a serializer can go wrong.
TEST(UrlParse, HrefReparsesToItself) {
    const char* inputs[] = {
        "web+demo:/.//not-a-host/", "sc:/..//p", "sc://h/..//p", "file:///C:/../../x", "file://h/C|/x",
        "https://[::1]:8080/%2e%2E/?a b#c d", "sc:  x ?y", "http://a:b@c:1/", "sc://@h/", "sc://:@h/",
    };
    for (const char* input : inputs) {
        const auto url = parse(input);
        ASSERT_TRUE(url) << input;
        const auto again = parse(url->href());
        ASSERT_TRUE(again) << url->href();
        EXPECT_EQ(again->href(), url->href()) << input;
        EXPECT_EQ(again->path, url->path) << input;
        EXPECT_EQ(again->host, url->host) << input;
    }
}

}  // namespace
}  // namespace orvella::url
