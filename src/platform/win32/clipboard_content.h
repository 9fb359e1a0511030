// The clipboard's formats copied out and placed back: what a paste saves and puts back afterwards.
#pragma once

//  Called with the clipboard open by the caller (OpenClipboard with a window of the calling
//  thread); nothing here opens or closes it.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/desktop.h"

namespace orvella::platform::win32 {

// How a format found on the clipboard is kept.
enum class FormatHandling {
    Copy,         // a global memory block: its bytes
    Metafile,     // CF_ENHMETAFILE: the metafile's bits
    Synthesized,  // the system makes it again from another format that is kept: not kept, not missed
    LiveHandle,   // a handle of the owner's that cannot be copied: left out
};
// `present`: every format on the clipboard, which decides what the system would synthesize.
FormatHandling format_handling(UINT format, const std::set<UINT>& present);

// The name a format is kept under: "CF_<number>" for a standard format, the registered name
// (UTF-8) for one of 0xC000 and above; nothing when a registered name cannot be read or could be
// mistaken for a standard one.
std::optional<std::string> format_name(UINT format);
// The format for a kept name, registering a name that is not a standard one; 0 when there is none.
UINT format_id(std::string_view name);

// Every format on the open clipboard, in its owner's order, copied out within `max_bytes` in all:
// the text forms get the room first, then the others in order; formats that do not fit, cannot
// be copied or could not be read are named in left_out.
ClipboardSnapshot copy_open_clipboard(std::size_t max_bytes);
// Places every item on the open clipboard, which the caller has emptied. False when one of them
// could not be placed (the others still are).
bool place_snapshot(const ClipboardSnapshot& snapshot);

// A movable global block holding a copy of `bytes` (at least one byte); nullptr on failure.
HGLOBAL global_copy(const void* data, std::size_t bytes);
// Hands the block to the open clipboard, which owns it only when this succeeds.
bool place(UINT format, HGLOBAL memory);

}  // namespace orvella::platform::win32
