// What the fixture's edit window answers about the keys its EDIT control received (shared by fixture and tests).
#pragma once

#include <windows.h>

#include <cstdint>

namespace orvella::wine_test {

// Sent to the fixture's top-level window: how many key messages the EDIT control has seen.
inline constexpr UINT kFixtureKeyCount = WM_APP + 1;
// wParam: an index; answers pack_key() of that key message.
inline constexpr UINT kFixtureKeyAt = WM_APP + 2;
// Answers GetKeyState(VK_CONTROL) in the fixture's thread now.
inline constexpr UINT kFixtureControlState = WM_APP + 3;

struct SeenKey {
    bool up = false;                // WM_KEYUP (else WM_KEYDOWN)
    std::uint16_t key = 0;          // the virtual key
    std::uint32_t lparam = 0;       // as received: bits 16-23 hold the scan code
    bool control_down = false;      // GetKeyState(VK_CONTROL) when it arrived
    std::uint8_t scan() const { return static_cast<std::uint8_t>((lparam >> 16) & 0xFF); }
};

inline LRESULT pack_key(const SeenKey& key)
{
    return static_cast<LRESULT>(static_cast<std::uint64_t>(key.lparam) | (static_cast<std::uint64_t>(key.key) << 32)
                                | (static_cast<std::uint64_t>(key.up) << 48)
                                | (static_cast<std::uint64_t>(key.control_down) << 49));
}

inline SeenKey unpack_key(LRESULT packed)
{
    const auto bits = static_cast<std::uint64_t>(packed);
    return {((bits >> 48) & 1) != 0, static_cast<std::uint16_t>(bits >> 32), static_cast<std::uint32_t>(bits),
            ((bits >> 49) & 1) != 0};
}

}  // namespace orvella::wine_test
