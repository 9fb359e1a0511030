// libFuzzer target: compiles arbitrary constructor strings in both settings and matches them
// against a fixed set of addresses. Besides crashes, it traps when matches() and exec() disagree.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "url/url_pattern.h"

namespace {

using orvella::url::parse;
using orvella::url::PatternDefaults;
using orvella::url::Url;
using orvella::url::UrlPattern;

const std::vector<Url>& addresses() {
    static const std::vector<Url> urls = [] {
        std::vector<Url> out;
        for (const char* text : {
                 "https://app.orvella.pl/desktop/panel",
                 "https://app.orvella.pl:8443/a/b/c?x=1&y=2#frag",
                 "https://user:pass@orvella.pl/",
                 "http://x.app.orvella.pl./%2e%2E/..;/q?#",
                 "http://[::1]:8080/a.b.c/d-e/f?z#",
                 "http://127.0.0.1/",
                 "file:///C:/dir/file.txt",
                 "data:text/plain,hello%20world?x#y",
                 "wss://example.com/socket",
                 "foo://host/path/to/thing",
                 "mailto:someone@example.com",
                 "https://xn--h78h.com/\xC3\xA9",
             }) {
            if (auto url = parse(text)) out.push_back(std::move(*url));
        }
        return out;
    }();
    return urls;
}

const Url& base() {
    static const Url url = *parse("https://app.orvella.pl/desktop/panel?q#f");
    return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (PatternDefaults defaults : {PatternDefaults::Standard, PatternDefaults::Policy}) {
        for (const Url* with_base : {static_cast<const Url*>(nullptr), &base()}) {
            auto compiled = UrlPattern::compile(text, defaults, with_base);
            if (!compiled) continue;
            const UrlPattern copy = compiled.value();
            for (const Url& url : addresses()) {
                const bool matched = copy.matches(url);
                if (matched != copy.exec(url).has_value()) __builtin_trap();
            }
            for (std::string_view name : orvella::url::kPatternComponents) (void)copy.component(name);
        }
    }
    return 0;
}
