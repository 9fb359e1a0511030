// Event names and the listener bookkeeping of the page interface.
#pragma once

//  A page subscribes with a handler id of its own choosing (unique within its document); the
//  host keeps (web view, event, id, document) and forgets a web view's listeners when it loads a
//  new document. The document is kept so that an event is delivered only into the document that
//  asked for it, even when it is sent while the web view is already on its way to the next one.
//  Not thread-safe: the host uses it on the user-interface thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::host {

// Letters, digits, '-', '/', ':' and '_', at least one.
bool is_valid_event_name(std::string_view name);

// The document a listener belongs to: the token its page interface drew for the document (empty
// when the call carried none), and the document's own address as the engine reported it.
struct ListenerDocument {
    std::string token;
    std::string address;
    friend bool operator==(const ListenerDocument&, const ListenerDocument&) = default;
};

// A document token as the page interface sends it: 1 to 64 letters, digits, '-' or '_'.
bool is_valid_document_token(std::string_view token);

// The listeners of one event in one document of one web view.
struct ListenerGroup {
    std::string webview;
    ListenerDocument document;
    std::vector<std::uint64_t> ids;
};

class ListenerRegistry {
public:
    // False when the same id is already registered in that web view (nothing changes).
    bool add(std::string_view webview, std::string_view event, std::uint64_t id, ListenerDocument document = {});
    // False when there was no such listener.
    bool remove(std::string_view webview, std::string_view event, std::uint64_t id);
    void clear_webview(std::string_view webview);

    // The ids listening to the event, grouped by web view and document, in the order the groups
    // were first registered (web views without listeners are absent).
    std::vector<ListenerGroup> listeners_of(std::string_view event) const;
    std::size_t size() const;

private:
    struct Listener {
        std::string webview;
        std::string event;
        std::uint64_t id;
        ListenerDocument document;
    };
    std::vector<Listener> m_listeners;
};

}  // namespace orvella::host
