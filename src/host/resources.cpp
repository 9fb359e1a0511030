// The per-web-view table of resources pages hold by id.
#include "host/resources.h"

namespace orvella::host {

namespace {

std::uint64_t bytes_of(const Resource& resource)
{
    return std::visit([](const RgbaImage& image) { return std::uint64_t{image.rgba.size()}; }, resource);
}

}  // namespace

Result<std::uint64_t> ResourceTable::add(std::string_view webview, Resource resource)
{
    std::size_t count = 0;
    std::uint64_t bytes = bytes_of(resource);
    for (const auto& [id, entry] : m_entries) {
        if (entry.webview == webview) {
            ++count;
            bytes += entry.bytes;
        }
    }
    if (count >= kMaxPerWebView)
        return fail("too many resources: a page holds at most " + std::to_string(kMaxPerWebView)
                    + "; close some with resources.close");
    if (bytes > kMaxBytesPerWebView)
        return fail("too many resources: a page holds at most " + std::to_string(kMaxBytesPerWebView >> 20)
                    + " MiB of images; close some with resources.close");
    const std::uint64_t id = m_next++;
    const std::uint64_t size = bytes_of(resource);
    m_entries.emplace(id, Entry{std::string(webview), std::move(resource), size});
    return id;
}

const Resource* ResourceTable::find(std::string_view webview, std::uint64_t id) const
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.webview != webview)
        return nullptr;
    return &it->second.resource;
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
