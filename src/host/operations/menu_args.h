// Arguments shared by the menu and tray operations: texts, flags, accelerators, images and item
// lists, each checked before anything changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/menus.h"
#include "host/operations/operation_call.h"

namespace orvella::host {

// A position in a menu past every menu a page can hold; larger ones are refused, not clamped.
inline constexpr std::size_t kMaxPositionInMenu = 1u << 20;

// Absent or null: none; otherwise a string of at most kMaxMenuText bytes.
Result<std::optional<std::string>> bounded_text(const Args& args, std::string_view key);
Result<std::optional<bool>> optional_boolean(const Args& args, std::string_view key);
Result<std::optional<Accelerator>> optional_accelerator(const Args& args, std::string_view key);
// Absent or null: none; otherwise the id of an image the calling page holds, copied.
Result<std::optional<RgbaImage>> optional_image(const OperationCall& call, std::string_view key);
// A non-empty array of resource ids, each at most once.
Result<std::vector<std::uint64_t>> item_ids(const Args& args, std::string_view key);
// The same, where absence or null means none.
Result<std::vector<std::uint64_t>> optional_ids(const Args& args, std::string_view key);

}  // namespace orvella::host
