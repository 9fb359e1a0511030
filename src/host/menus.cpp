// Names and accelerators of the menu model: what pages write and what items show.
#include "host/menus.h"

#include <array>
#include <cctype>
#include <utility>

namespace orvella::host {

namespace {

// Translates between the spellings pages write and the enums and key names of the menu model.
// parse_accelerator() cuts its text at the plus signs, upper-cases the parts and gives the last
// one to canonical_key(); accelerator_text() joins the result again in a fixed order. Menu kinds
// and predefined items each have one constant table read in both directions, so a name that parses
// is also the name given back. Nothing here keeps state between calls.
std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Named keys, by the spelling pages use (compared without case) and the one items show.
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kNamedKeys = {{
    {"SPACE", "Space"},         {"TAB", "Tab"},         {"ENTER", "Enter"},       {"RETURN", "Enter"},
    {"ESCAPE", "Escape"},       {"ESC", "Escape"},      {"BACKSPACE", "Backspace"}, {"DELETE", "Delete"},
    {"INSERT", "Insert"},       {"HOME", "Home"},       {"END", "End"},           {"PAGEUP", "PageUp"},
    {"PAGEDOWN", "PageDown"},   {"UP", "Up"},           {"DOWN", "Down"},         {"LEFT", "Left"},
    {"RIGHT", "Right"},         {"PLUS", "Plus"},       {"MINUS", "Minus"},       {"COMMA", "Comma"},
    {"PERIOD", "Period"},       {"SLASH", "Slash"},     {"BACKSLASH", "Backslash"}, {"SEMICOLON", "Semicolon"},
    {"QUOTE", "Quote"},         {"BACKQUOTE", "Backquote"}, {"BRACKETLEFT", "BracketLeft"},
    {"BRACKETRIGHT", "BracketRight"},
}};

// Gives one spelling per key, so accelerators written differently compare equal: `esc` and
// `Escape` both become `Escape`, and `k` becomes `K`.
std::optional<std::string> canonical_key(std::string_view key)
{
    const std::string name = upper(key);
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return name;
    // No named key starts with F, so a two or three character name that does is either a function
    // key or refused. A lone `F` was already taken as a letter above.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
        int number = 0;
        for (char c : name.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            number = number * 10 + (c - '0');
        }
        // F5 and F24 pass, F25 is out of range, and the test for a leading zero refuses F05, which
        // would otherwise be a second spelling of F5.
        if (number >= 1 && number <= 24 && name[1] != '0')
            return name;
        return std::nullopt;
    }
    for (const auto& [spelling, shown] : kNamedKeys) {
        if (name == spelling)
            return std::string(shown);
    }
    return std::nullopt;
}

// The model's Item is spelled `MenuItem` by pages; the other kinds use the same word on both
// sides.
constexpr std::array<std::pair<MenuKind, std::string_view>, 6> kKinds = {{
    {MenuKind::Menu, "Menu"},
    {MenuKind::Submenu, "Submenu"},
    {MenuKind::Item, "MenuItem"},
    {MenuKind::Check, "Check"},
    {MenuKind::Icon, "Icon"},
    {MenuKind::Predefined, "Predefined"},
}};

struct PredefinedName {
    PredefinedItem item;
    std::string_view name;
    std::string_view text;
};
// None is left out on purpose of the look-ups: parsing refuses it, and its name and text come back
// empty. `name` is matched against the page's word, while `text` is what the item shows, as in
// `SelectAll` and `Select All`.
constexpr std::array<PredefinedName, 9> kPredefined = {{
    {PredefinedItem::Separator, "Separator", ""},
    {PredefinedItem::Copy, "Copy", "Copy"},
    {PredefinedItem::Cut, "Cut", "Cut"},
    {PredefinedItem::Paste, "Paste", "Paste"},
    {PredefinedItem::SelectAll, "SelectAll", "Select All"},
    {PredefinedItem::Undo, "Undo", "Undo"},
    {PredefinedItem::Redo, "Redo", "Redo"},
    {PredefinedItem::Minimize, "Minimize", "Minimize"},
    {PredefinedItem::CloseWindow, "CloseWindow", "Close Window"},
}};

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text)
{
    const auto refuse = [&](std::string_view why) {
        return fail("invalid accelerator `" + std::string(text.substr(0, 64)) + "`: " + std::string(why));
    };
    // Bounds the work and the length of the quoted text, and settles the empty case before the
    // splitting starts.
    if (text.empty() || text.size() > 64)
        return refuse("expected modifiers and one key joined by `+`, such as `CmdOrCtrl+Shift+K`");
    Accelerator out;
    std::size_t start = 0;
    // For `CmdOrCtrl+Shift+K` the plus signs are at 9 and 15, so the parts start at 0, 10 and 16.
    // The part with no plus after it is the key; those before it must be modifiers.
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view part = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        const bool last = plus == std::string_view::npos;
        // Catches a leading, doubled or trailing plus: `Ctrl++` yields `Ctrl` and then an empty
        // part.
        if (part.empty())
            return refuse("an empty part; write `Plus` for the + key");
        const std::string name = upper(part);
        if (!last) {
            bool* flag = nullptr;
            // The command spellings share the control flag, so `Cmd+K` and `Ctrl+K` give equal
            // accelerators. Naming a modifier twice just sets its flag again.
            if (name == "CTRL" || name == "CONTROL" || name == "CMDORCTRL" || name == "COMMANDORCONTROL"
                || name == "CMD" || name == "COMMAND")
                flag = &out.control;
            else if (name == "ALT" || name == "OPTION")
                flag = &out.alt;
            else if (name == "SHIFT")
                flag = &out.shift;
            else if (name == "SUPER" || name == "META")
                flag = &out.super;
            if (flag == nullptr)
                return refuse("unknown modifier `" + std::string(part.substr(0, 32)) + "`");
            *flag = true;
            start = plus + 1;
            continue;
        }
        // Modifiers are optional but a key is not: `F4` alone is accepted, while `Ctrl` alone
        // arrives here as the key and is refused.
        auto key = canonical_key(part);
        if (!key)
            return refuse("unknown key `" + std::string(part.substr(0, 32)) + "`");
        out.key = std::move(*key);
        return out;
    }
}

// The order is fixed whatever the page wrote: `shift+cmd+esc` is shown as `Ctrl+Shift+Escape`, a
// text that parse_accelerator() reads back to the same value.
std::string accelerator_text(const Accelerator& accelerator)
{
    std::string out;
    if (accelerator.control)
        out += "Ctrl+";
    if (accelerator.alt)
        out += "Alt+";
    if (accelerator.shift)
        out += "Shift+";
    if (accelerator.super)
        out += "Super+";
    return out + accelerator.key;
}

Result<MenuKind> parse_menu_kind(std::string_view name)
{
    // Compared exactly, case included, unlike the parts of an accelerator.
    for (const auto& [kind, spelling] : kKinds) {
        if (name == spelling)
            return kind;
    }
    return fail("unknown menu kind `" + std::string(name.substr(0, 32))
                + "`: expected Menu, Submenu, MenuItem, Check, Icon or Predefined");
}

// The view returned points at a string literal, so callers may keep it.
std::string_view menu_kind_name(MenuKind kind)
{
    for (const auto& [k, spelling] : kKinds) {
        if (k == kind)
            return spelling;
    }
    return "";
}

Result<PredefinedItem> parse_predefined_item(std::string_view name)
{
    for (const PredefinedName& p : kPredefined) {
        if (name == p.name)
            return p.item;
    }
    return fail("unknown predefined item `" + std::string(name.substr(0, 32))
                + "`: expected Separator, Copy, Cut, Paste, SelectAll, Undo, Redo, Minimize or CloseWindow");
}

std::string_view predefined_item_name(PredefinedItem item)
{
    for (const PredefinedName& p : kPredefined) {
        if (p.item == item)
            return p.name;
    }
    return "";
}

std::string_view predefined_item_text(PredefinedItem item)
{
    for (const PredefinedName& p : kPredefined) {
        if (p.item == item)
            return p.text;
    }
    // Reached for None, which lets MenuRegistry::view() ask for a default text without testing the
    // item first.
    return "";
}

std::string_view mouse_button_name(MouseButton button)
{
    switch (button) {
    case MouseButton::Left: return "left";
    case MouseButton::Right: return "right";
    case MouseButton::Middle: return "middle";
    }
    // Reached just for a value outside the enumerators, since the switch names all three.
    return "";
}

}  // namespace orvella::host
