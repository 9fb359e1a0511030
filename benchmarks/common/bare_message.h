// The round-trip benchmarks' baseline: the engine's bare reply-capable script message, whose
// handler also reads the page's round marks and answers every message at once.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "round_trips.h"

namespace orvella::bench {

// The page's words: "x" is one bare call; "start-NAME" and "stop-NAME" open and close a round of
// the series named NAME; any other word goes to `other`.
struct BareMessage {
    Series* bare = nullptr;
    std::vector<std::pair<std::string, Series*>> rounds;
    std::function<void(const std::string&)> other;

    // Registers the handler `name` (window.webkit.messageHandlers.NAME) on `content`; this object
    // must outlive the content manager.
    void attach(WebKitUserContentManager* content, const char* name)
    {
        const std::string signal = std::string("script-message-with-reply-received::") + name;
        g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
    }

    void take(const std::string& what)
    {
        if (what == "x") {
            bare->arrive();
            return;
        }
        for (auto& [name, series] : rounds) {
            if (what == "start-" + name) {
                series->recording = true;
                return;
            }
            if (what == "stop-" + name) {
                series->recording = false;
                series->close_round();
                return;
            }
        }
        if (other)
            other(what);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) noexcept
    {
        char* text = jsc_value_to_string(value);
        static_cast<BareMessage*>(self)->take(text != nullptr ? text : "");
        g_free(text);
        JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        return TRUE;
    }
};

}  // namespace orvella::bench
