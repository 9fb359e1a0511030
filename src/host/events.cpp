// Event names and listener bookkeeping.
#include "host/events.h"

#include <algorithm>

namespace orvella::host {

bool is_valid_event_name(std::string_view name)
{
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/'
            || c == ':' || c == '_';
    });
}

bool is_valid_document_token(std::string_view token)
{
    if (token.empty() || token.size() > 64)
        return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool ListenerRegistry::add(std::string_view webview, std::string_view event, std::uint64_t id,
                           ListenerDocument document)
{
    const bool taken = std::any_of(m_listeners.begin(), m_listeners.end(),
                                   [&](const Listener& l) { return l.webview == webview && l.id == id; });
    if (taken)
        return false;
    m_listeners.push_back({std::string(webview), std::string(event), id, std::move(document)});
    return true;
}

bool ListenerRegistry::remove(std::string_view webview, std::string_view event, std::uint64_t id)
{
    const auto before = m_listeners.size();
    std::erase_if(m_listeners,
                  [&](const Listener& l) { return l.webview == webview && l.event == event && l.id == id; });
    return m_listeners.size() != before;
}

void ListenerRegistry::clear_webview(std::string_view webview)
{
    std::erase_if(m_listeners, [&](const Listener& l) { return l.webview == webview; });
}

std::vector<ListenerGroup> ListenerRegistry::listeners_of(std::string_view event) const
{
    std::vector<ListenerGroup> out;
    for (const Listener& l : m_listeners) {
        if (l.event != event)
            continue;
        auto group = std::find_if(out.begin(), out.end(), [&](const ListenerGroup& g) {
            return g.webview == l.webview && g.document == l.document;
        });
        if (group == out.end())
            group = out.insert(out.end(), ListenerGroup{l.webview, l.document, {}});
        group->ids.push_back(l.id);
    }
    return out;
}

std::size_t ListenerRegistry::size() const { return m_listeners.size(); }

}  // namespace orvella::host
