// Where the panel's window goes: its remembered place (the monitor and the position relative to
// that monitor's work area), kept on a screen whatever the monitors do, and the small file that
// remembers it. Portable geometry; each backend brings the monitors and moves the window.
#pragma once

//  Coordinates are one backend's own desktop coordinates throughout (GDK's on Linux, physical
//  pixels on Windows); `scale` is the monitor's scale factor in those terms. Offsets are saved
//  divided by the scale, so a window keeps its place in proportion when the scaling changes.
//
//  Threading: pure functions, except the file's load and save, which touch only their file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvella::host::placement {

struct Rect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Position {
    std::int64_t x = 0;
    std::int64_t y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct Screen {
    std::string name;  // the system's name of the monitor (output or device name)
    Rect bounds;
    Rect work_area;
    double scale = 1;
};

// What is remembered.
struct SavedPlace {
    std::string monitor;   // its name
    Rect monitor_bounds;   // where it was, to tell apart monitors of one name
    double offset_x = 0;   // window's top-left from the work area's top-left, divided by the scale
    double offset_y = 0;
    friend bool operator==(const SavedPlace&, const SavedPlace&) = default;
};

// The record of the window where it is now: the monitor that holds most of it (the nearest one
// when it is on none). No value when there are no monitors.
std::optional<SavedPlace> record(const Rect& window, const std::vector<Screen>& screens);

// Where the window goes at start: the saved offset on the saved monitor when that one is still
// there, kept inside its work area; otherwise the nearest place inside any work area to where it
// was. No value when there are no monitors.
std::optional<Position> restored_position(const SavedPlace& saved, std::int64_t width, std::int64_t height,
                                          const std::vector<Screen>& screens);

// Enough of the window lies inside one work area to be seen and grabbed: at least 64 x 32 of it
// (all of it when it is smaller).
bool visible_enough(const Rect& window, const std::vector<Screen>& screens);

// The nearest position at which the window lies wholly inside a work area: the work area it
// overlaps most, else the closest one. A window bigger than the work area keeps its top-left
// corner (its drag region) inside. No value when there are no monitors.
std::optional<Position> nearest_inside(const Rect& window, const std::vector<Screen>& screens);

// After the monitors changed: where the window must go, or no value when it may stay.
std::optional<Position> replaced(const Rect& window, const std::vector<Screen>& screens);

// The file: "key=value" lines. A record that cannot be read whole is no record.
std::string serialize(const SavedPlace& place);
std::optional<SavedPlace> parse(std::string_view text);
std::optional<SavedPlace> load(const std::filesystem::path& file);
// Written beside, then renamed over the old one: a crash leaves the old file or the new one.
Status save(const std::filesystem::path& file, const SavedPlace& place);

// The file's name in the per-user configuration folder of the identifier.
inline constexpr std::string_view kFileName = "window-place.ini";

}  // namespace orvella::host::placement
