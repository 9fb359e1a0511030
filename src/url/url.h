// WHATWG URL: parsing, serialization, relative resolution and origins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::url {

// A parsed URL record as the URL Standard defines it. Access policy decisions are made on
// these fields, so they must agree with what browsers compute.
//
// Url is a plain value: copy it freely. Nothing here keeps global state apart from the IDNA
// converter, which is created once and shared; every function may be called from any thread.
// Input texts are UTF-8; ill-formed sequences are read as U+FFFD, as a browser reads them.
struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialized: domain, dotted IPv4 or "[ipv6]"
    std::optional<std::uint16_t> port;  // absent when it is the scheme's default
    bool has_opaque_path = false;
    std::vector<std::string> path;  // segments; an opaque path is one element
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The URL Standard's getters.
    std::string href() const;
    std::string protocol() const;  // "https:"
    std::string host_with_port() const;  // the `host` getter
    std::string hostname() const;
    std::string port_string() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;
    // ASCII serialization of the origin; "null" for opaque origins.
    std::string origin() const;

    bool is_special() const;

    // The URL Standard's setters. Each edits this URL as the standard's setter does and leaves
    // it unchanged where the standard ignores the new value. set_href returns false (and keeps
    // the URL) when the value does not parse; the others report nothing, as the standard's do.
    bool set_href(std::string_view value);
    void set_protocol(std::string_view value);
    void set_username(std::string_view value);
    void set_password(std::string_view value);
    void set_host(std::string_view value);
    void set_hostname(std::string_view value);
    void set_port(std::string_view value);
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);

    // False for URLs without a host or with an empty one, and for file URLs.
    bool can_have_username_password_or_port() const;
};

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Basic URL parser: input is resolved against base when it is relative (base is only read
// during the call). Returns nothing on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Domain to ASCII (UTS #46 as the URL Standard uses it). Returns nothing on failure. Without
// be_strict an ASCII domain is only lower-cased, as browsers do; be_strict also checks DNS
// lengths and Punycode labels and leaves forbidden code points to the caller.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace orvella::url
