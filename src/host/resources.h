// The resources pages hold by id (images today), each owned by the web view that made it.
#pragma once

//  A page reaches only its own web view's resources: another's id reads as unknown. All of a
//  web view's resources go when its document changes or its window closes (HostCore's
//  page_changed). Ids are never reused in a run and stay below 2^53, so pages read them exactly.
//  Used on the user-interface thread only.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "host/image.h"

namespace orvella::host {

using Resource = std::variant<RgbaImage>;

class ResourceTable {
public:
    // Per web view: at most this many resources, and this many bytes of pixels.
    static constexpr std::size_t kMaxPerWebView = 1024;
    static constexpr std::uint64_t kMaxBytesPerWebView = std::uint64_t{512} << 20;

    // The new resource's id, or why the web view may hold no more.
    Result<std::uint64_t> add(std::string_view webview, Resource resource);
    // The web view's own resource, or null.
    const Resource* find(std::string_view webview, std::uint64_t id) const;
    // Closes the web view's own resource; false when it holds none of that id.
    bool close(std::string_view webview, std::uint64_t id);
    void release_webview(std::string_view webview);
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::string webview;
        Resource resource;
        std::uint64_t bytes;
    };
    std::map<std::uint64_t, Entry> m_entries;
    std::uint64_t m_next = 1;
};

}  // namespace orvella::host
