// The per-web-view table of resources pages hold by id.
#include "host/resources.h"

namespace orvella::host {

namespace {

std::uint64_t pixel_bytes(const std::optional<RgbaImage>& image) { return image ? image->rgba.size() : 0; }

std::uint64_t bytes_of(const Resource& resource)
{
    struct Bytes {
        std::uint64_t operator()(const RgbaImage& image) const { return image.rgba.size(); }
        std::uint64_t operator()(const MenuNode& node) const { return pixel_bytes(node.icon); }
        std::uint64_t operator()(const TrayIcon& tray) const { return pixel_bytes(tray.icon); }
    };
    return std::visit(Bytes{}, resource);
}

}  // namespace

Status ResourceTable::check_room(std::string_view webview, std::uint64_t bytes, std::uint64_t except,
                                 std::size_t more) const
{
    std::size_t count = 0;
    for (const auto& [id, entry] : m_entries) {
        if (entry.webview == webview && id != except) {
            ++count;
            bytes += entry.bytes;
        }
    }
    if (count + more > kMaxPerWebView)
        return fail("too many resources: a page holds at most " + std::to_string(kMaxPerWebView)
                    + "; close some with resources.close");
    if (bytes > kMaxBytesPerWebView)
        return fail("too many resources: a page holds at most " + std::to_string(kMaxBytesPerWebView >> 20)
                    + " MiB of images; close some with resources.close");
    return {};
}

Result<std::uint64_t> ResourceTable::add(std::string_view webview, Resource resource)
{
    const std::uint64_t size = bytes_of(resource);
    if (Status room = check_room(webview, size, 0, 1); !room)
        return room.failure();
    const std::uint64_t id = m_next++;
    m_entries.emplace(id, Entry{std::string(webview), std::move(resource), size});
    return id;
}

Status ResourceTable::recount(std::uint64_t id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return {};
    const std::uint64_t size = bytes_of(it->second.resource);
    if (Status room = check_room(it->second.webview, size, id, 1); !room)
        return room;
    it->second.bytes = size;
    return {};
}

const Resource* ResourceTable::find(std::string_view webview, std::uint64_t id) const
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.webview != webview)
        return nullptr;
    return &it->second.resource;
}

Resource* ResourceTable::find(std::string_view webview, std::uint64_t id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.webview != webview)
        return nullptr;
    return &it->second.resource;
}

std::optional<ResourceTable::Owned> ResourceTable::find_any(std::uint64_t id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return std::nullopt;
    return Owned{it->second.webview, &it->second.resource};
}

bool ResourceTable::close(std::string_view webview, std::uint64_t id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.webview != webview)
        return false;
    m_entries.erase(it);
    return true;
}

void ResourceTable::release_webview(std::string_view webview)
{
    std::erase_if(m_entries, [&](const auto& item) { return item.second.webview == webview; });
}

}  // namespace orvella::host
