// The resources pages hold by id (images, menus and their items, tray icons), each owned by the
// web view that made it.
#pragma once

//  A page reaches only its own web view's resources: another's id reads as unknown. All of a
//  web view's resources go when its document changes or its window closes (HostCore's
//  page_changed). Ids are never reused in a run and stay below 2^53, so pages read them exactly.
//  Used on the user-interface thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "host/image.h"
#include "host/menus.h"

namespace orvella::host {

using Resource = std::variant<RgbaImage, MenuNode, TrayIcon>;

class ResourceTable {
public:
    // Per web view: at most this many resources, and this many bytes of pixels.
    static constexpr std::size_t kMaxPerWebView = 1024;
    static constexpr std::uint64_t kMaxBytesPerWebView = std::uint64_t{512} << 20;

    // The new resource's id, or why the web view may hold no more.
    Result<std::uint64_t> add(std::string_view webview, Resource resource);
    // The web view's own resource, or null.
    const Resource* find(std::string_view webview, std::uint64_t id) const;
    Resource* find(std::string_view webview, std::uint64_t id);
    // Any web view's resource with its owner, for reports from the platform (a menu choice).
    struct Owned {
        std::string_view webview;
        Resource* resource = nullptr;
    };
    std::optional<Owned> find_any(std::uint64_t id);
    // The web view's resources of one type, in the order they were made.
    template <typename T>
    std::vector<std::pair<std::uint64_t, T*>> all_of(std::string_view webview);
    // Every resource of one type, whoever holds it.
    template <typename T>
    std::vector<std::pair<std::uint64_t, T*>> all_of();
    // Counts the pixels of a resource again after it changed (an icon set on an item).
    Status recount(std::uint64_t id);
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
    Status check_room(std::string_view webview, std::uint64_t bytes, std::uint64_t except, std::size_t more) const;
    std::map<std::uint64_t, Entry> m_entries;
    std::uint64_t m_next = 1;
};

template <typename T>
std::vector<std::pair<std::uint64_t, T*>> ResourceTable::all_of(std::string_view webview)
{
    std::vector<std::pair<std::uint64_t, T*>> out;
    for (auto& [id, entry] : m_entries) {
        if (T* held = std::get_if<T>(&entry.resource); held != nullptr && entry.webview == webview)
            out.emplace_back(id, held);
    }
    return out;
}

template <typename T>
std::vector<std::pair<std::uint64_t, T*>> ResourceTable::all_of()
{
    std::vector<std::pair<std::uint64_t, T*>> out;
    for (auto& [id, entry] : m_entries) {
        if (T* held = std::get_if<T>(&entry.resource))
            out.emplace_back(id, held);
    }
    return out;
}

}  // namespace orvella::host
