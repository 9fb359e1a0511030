// Helpers the files of WebView2View share: text conversion and handlers that keep quiet once
// the view is gone. Private to src/host/win32.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/win32/utf16.h"

namespace orvella::host::win32 {

inline std::string utf8(const std::wstring& text) { return platform::win32::to_utf8(text).value_or(std::string()); }
inline std::wstring utf16(std::string_view text) { return platform::win32::to_utf16(text).value_or(std::wstring()); }

// Invoke handlers that do nothing once the view is gone: `alive` is the view's weak flag.
template <typename Body>
auto guarded(std::weak_ptr<bool> alive, Body body)
{
    return [alive, body](auto... args) -> HRESULT {
        const auto flag = alive.lock();
        if (!flag || !*flag)
            return S_OK;
        body(args...);
        return S_OK;
    };
}

}  // namespace orvella::host::win32
