// No-focus mode as one bit of the window's extended style.
#include "commands/no_focus.h"

namespace orvella::commands {

Status set_no_focus(platform::Desktop& desktop, platform::NativeWindow window, bool enabled)
{
    std::uint64_t style = desktop.extended_style(window);
    if (enabled) {
        desktop.set_extended_style(window, style | platform::kStyleNoActivate);
    } else {
        desktop.set_extended_style(window, style & ~platform::kStyleNoActivate);
        desktop.bring_to_foreground(window);
    }
    return {};
}

}  // namespace orvella::commands
