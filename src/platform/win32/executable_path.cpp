// The running executable's full path.
#include "platform/win32/executable_path.h"

#include <windows.h>

namespace orvella::platform::win32 {

std::wstring executable_path()
{
    // GetModuleFileNameW truncates silently (answering the buffer's size) when the path is longer.
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() <= 32768 * 2) {
        const DWORD written = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (written == 0)
            return {};
        if (written < buffer.size()) {
            buffer.resize(written);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

}  // namespace orvella::platform::win32
