// Prints the page script the WebView2 backend adds to every document (interface + transport), or
// with `deliver <event> <token> <address> <payload JSON>` one event delivery script, for the test
// that runs them in a real Chromium engine.
#include <cstdio>
#include <cstring>

#include "host/bridge.h"

int main(int argc, char** argv)
{
    std::string script;
    if (argc == 6 && std::strcmp(argv[1], "deliver") == 0) {
        script = orvella::host::event_delivery_script(argv[2], {1}, nlohmann::json::parse(argv[5]),
                                                      orvella::host::ListenerDocument{argv[3], argv[4]});
    } else if (argc == 1) {
        script = orvella::host::page_interface_script() + "\n" + orvella::host::chrome_webview_transport_script();
    } else {
        std::fputs("usage: print_chrome_page_script [deliver EVENT TOKEN ADDRESS PAYLOAD]\n", stderr);
        return 2;
    }
    std::fwrite(script.data(), 1, script.size(), stdout);
    return 0;
}
