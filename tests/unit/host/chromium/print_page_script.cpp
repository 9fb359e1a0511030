// Prints the page script the WebView2 backend adds to every document (interface + transport),
// for the test that runs it in a real Chromium engine.
#include <cstdio>

#include "host/bridge.h"

int main()
{
    const std::string script =
        orvella::host::page_interface_script() + "\n" + orvella::host::chrome_webview_transport_script();
    std::fwrite(script.data(), 1, script.size(), stdout);
    return 0;
}
