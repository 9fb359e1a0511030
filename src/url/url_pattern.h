// URL Pattern constructor strings: compile once, then match URLs against them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace orvella::url {

// How components that the constructor string leaves out are filled in.
enum class PatternDefaults {
    // As the URL Pattern standard does it (used for its conformance cases).
    Standard,
    // The access policy's settings: a host without a port admits only the default port; a
    // missing, empty or "/" path admits any path; a missing or empty query or fragment admits
    // any; username and password admit anything.
    Policy,
};

class UrlPattern {
public:
    // Regexp groups "(...)" are refused with a clear failure text.
    static Result<UrlPattern> compile(std::string_view constructor_string, PatternDefaults defaults,
                                      const Url* base = nullptr);

    bool matches(const Url& url) const;
    bool matches(std::string_view url_text, const Url* base = nullptr) const;

    // The compiled component patterns, in the standard's own serialization.
    std::string component(std::string_view name) const;  // "protocol", "hostname", "pathname", ...
    const std::string& text() const { return m_text; }

    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    UrlPattern(const UrlPattern&);
    UrlPattern& operator=(const UrlPattern&);
    ~UrlPattern();

private:
    struct Compiled;
    UrlPattern(std::string text, std::unique_ptr<Compiled> compiled);
    std::string m_text;
    std::unique_ptr<Compiled> m_compiled;
};

}  // namespace orvella::url
