// Which of a clipboard owner's formats are read, in what order, and how a snapshot keeps them.
#include "platform/linux/clipboard_order.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace orvella::platform::linux_desktop {

namespace {

// Reading goes in two stages: reading_order turns the offered names into a list with text first,
// and keep_within then admits items one at a time against a byte bound, so whatever comes earlier
// in that list has first claim on the space. The array's own order is the preference among text
// forms.
constexpr std::string_view kTextForms[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT",
                                           "text/plain"};

}  // namespace

bool is_meta_target(std::string_view name)
{
    static constexpr std::string_view kMeta[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS",
                                                 "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};
    return std::find(std::begin(kMeta), std::end(kMeta), name) != std::end(kMeta);
}

std::vector<std::string> reading_order(const std::vector<std::string>& offered)
{
    std::vector<std::string> order;
    for (std::string_view text : kTextForms)
        if (std::find(offered.begin(), offered.end(), text) != offered.end())
            order.emplace_back(text);
    // Searching the order built so far drops both repeats and the text forms already placed:
    // TARGETS, image/png, STRING, UTF8_STRING, image/png gives UTF8_STRING, STRING, image/png.
    for (const std::string& target : offered)
        if (!is_meta_target(target) && std::find(order.begin(), order.end(), target) == order.end())
            order.push_back(target);
    return order;
}

TargetAndType split_format(const std::string& format)
{
    auto separator = format.find(kTypeSeparator);
    // Without a separator the one name serves as both target and type.
    if (separator == std::string::npos)
        return {format, format};
    return {format.substr(0, separator), format.substr(separator + 1)};
}

void keep_within(ClipboardSnapshot& snapshot, ClipboardItem item, std::size_t max_bytes, ItemType item_type)
{
    // An exact fit is kept: with 60 bytes held and a bound of 100, 40 more go in, 41 do not.
    if (snapshot.bytes() + item.bytes.size() <= max_bytes)
        snapshot.items.push_back(std::move(item));
    else
        snapshot.left_out.push_back(item_type == ItemType::NamedInFormat ? split_format(item.format).target
                                                                          : std::move(item.format));
}

}  // namespace orvella::platform::linux_desktop
