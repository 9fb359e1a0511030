// Which of a clipboard owner's formats are read, and in what order.
#include "platform/linux/clipboard_order.h"

#include <algorithm>
#include <iterator>

namespace orvella::platform::linux_desktop {

namespace {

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
    for (const std::string& target : offered)
        if (!is_meta_target(target) && std::find(order.begin(), order.end(), target) == order.end())
            order.push_back(target);
    return order;
}

}  // namespace orvella::platform::linux_desktop
