// libFuzzer target for the URL parser: arbitrary input, with and without a base, must parse or
// fail cleanly, and whatever parses must serialize to a URL that parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

using orvella::url::Url;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Serializing then parsing must be idempotent, and the getters must agree with href.
void check_invariants(const Url& url) {
    const std::string href = url.href();
    const auto again = orvella::url::parse(href);
    check(again.has_value());
    check(again->href() == href);
    check(again->origin() == url.origin());
    check(href.rfind(url.protocol(), 0) == 0);
    check(url.scheme == again->scheme && url.host == again->host && url.port == again->port);
    check(url.has_opaque_path == again->has_opaque_path && url.path == again->path);
    check(url.query == again->query && url.fragment == again->fragment);
    // Everything outside printable ASCII is percent-encoded; only opaque paths keep spaces.
    for (char c : href) {
        const auto byte = static_cast<unsigned char>(c);
        check((byte > 0x20 && byte < 0x7F) || (c == ' ' && url.has_opaque_path));
    }
    if (url.port) {
        check(url.port != orvella::url::default_port(url.scheme));
    }
    // A special URL always has a host, and for every scheme but file a non-empty one.
    if (url.is_special()) {
        check(url.host.has_value());
        check(url.scheme == "file" || !url.host->empty());
        check(!url.has_opaque_path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto url = orvella::url::parse(input)) {
        check_invariants(*url);
    }

    // The first line is the base, the rest the input, when there is a line break; otherwise
    // the input against fixed bases of each kind.
    static const auto special_base = orvella::url::parse("https://user:pw@app.example:8443/a/b/c?q#f");
    static const auto file_base = orvella::url::parse("file:///C:/dir/file");
    static const auto opaque_base = orvella::url::parse("sc:opaque?q");
    const std::size_t newline = input.find('\n');
    if (newline != std::string_view::npos) {
        if (const auto base = orvella::url::parse(input.substr(0, newline))) {
            if (const auto url = orvella::url::parse(input.substr(newline + 1), &*base)) {
                check_invariants(*url);
            }
        }
    }
    for (const auto* base : {&special_base, &file_base, &opaque_base}) {
        if (const auto url = orvella::url::parse(input, &base->value())) {
            check_invariants(*url);
        }
    }

    // Setters on a parsed URL keep it a URL that reparses to itself.
    static const auto setter_targets = {&special_base, &file_base, &opaque_base};
    for (const auto* target : setter_targets) {
        for (int setter = 0; setter < 9; ++setter) {
            Url url = target->value();
            switch (setter) {
                case 0: url.set_protocol(input); break;
                case 1: url.set_username(input); break;
                case 2: url.set_password(input); break;
                case 3: url.set_host(input); break;
                case 4: url.set_hostname(input); break;
                case 5: url.set_port(input); break;
                case 6: url.set_pathname(input); break;
                case 7: url.set_search(input); break;
                default: url.set_hash(input); break;
            }
            check_invariants(url);
        }
    }

    (void)orvella::url::domain_to_ascii(input, false);
    (void)orvella::url::domain_to_ascii(input, true);
    return 0;
}
