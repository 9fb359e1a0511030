// Event names and the listener bookkeeping of the page interface.
#pragma once

//  A page subscribes with a handler id of its own choosing (unique within its document); the
//  host keeps (web view, event, id) and forgets a web view's listeners when it loads a new
//  document. Not thread-safe: the host uses it on the user-interface thread only.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::host {

// Letters, digits, '-', '/', ':' and '_', at least one.
bool is_valid_event_name(std::string_view name);

class ListenerRegistry {
public:
    // False when the same id is already registered in that web view (nothing changes).
    bool add(std::string_view webview, std::string_view event, std::uint64_t id);
    // False when there was no such listener.
    bool remove(std::string_view webview, std::string_view event, std::uint64_t id);
    void clear_webview(std::string_view webview);

    // The ids listening to the event, per web view (web views without listeners are absent).
    std::map<std::string, std::vector<std::uint64_t>, std::less<>> listeners_of(std::string_view event) const;
    std::size_t size() const;

private:
    struct Listener {
        std::string webview;
        std::string event;
        std::uint64_t id;
    };
    std::vector<Listener> m_listeners;
};

}  // namespace orvella::host
