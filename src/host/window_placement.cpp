// The panel window's remembered place and the geometry that keeps it on a screen.
#include "host/window_placement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace orvella::host::placement {

namespace {

// Turns a window rectangle and a list of screens into a place worth remembering, and a remembered
// place back into a position on a screen. record() picks a screen by its bounds and stores the
// offset from its work area divided by the scale; restored_position() multiplies by the scale
// found now and clamps the result. replaced() serves a window that is already open and gives a
// position only when too little of it shows. serialize() and parse() hold the text form, with
// save() and load() as the file around it. Nothing is kept between calls.
constexpr std::int64_t kGrabWidth = 64;
constexpr std::int64_t kGrabHeight = 32;
// Coordinates beyond this are no desktop's: a file that says so is damaged.
constexpr double kCoordinateLimit = 1'000'000;

// Spans that only touch share 0: 0 to 100 and 100 to 200 give 100 - 100. Cutting negatives to 0
// matters because overlap_area() multiplies two results, and two gaps would otherwise make a
// positive area.
std::int64_t overlap(std::int64_t a, std::int64_t a_length, std::int64_t b, std::int64_t b_length)
{
    return std::max<std::int64_t>(0, std::min(a + a_length, b + b_length) - std::max(a, b));
}

std::int64_t overlap_area(const Rect& a, const Rect& b)
{
    return overlap(a.x, a.width, b.x, b.width) * overlap(a.y, a.height, b.y, b.height);
}

// Squared distance between two rectangles (0 when they touch or overlap).
std::int64_t distance2(const Rect& a, const Rect& b)
{
    const auto gap = [](std::int64_t a0, std::int64_t a_length, std::int64_t b0, std::int64_t b_length) {
        if (a0 + a_length < b0)
            return b0 - (a0 + a_length);
        if (b0 + b_length < a0)
            return a0 - (b0 + b_length);
        return std::int64_t{0};
    };
    const std::int64_t dx = gap(a.x, a.width, b.x, b.width);
    const std::int64_t dy = gap(a.y, a.height, b.y, b.height);
    // The square is enough for comparing, so no root is taken: gaps of 30 and 40 give 2500.
    return dx * dx + dy * dy;
}

// The screen whose `area` (bounds or work area) overlaps the window most, else the closest one.
const Screen* nearest(const Rect& window, const std::vector<Screen>& screens, Rect Screen::*area)
{
    const Screen* best = nullptr;
    // Below any real overlap, so the first screen is taken even when it shares nothing with the
    // window. The result is therefore null only for an empty list.
    std::int64_t best_overlap = -1;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (const Screen& screen : screens) {
        const std::int64_t shared = overlap_area(window, screen.*area);
        const std::int64_t distance = distance2(window, screen.*area);
        // Distance decides only while nothing overlaps. Of two screens sharing the same nonzero
        // area, the earlier in the list stays.
        if (shared > best_overlap || (shared == best_overlap && shared == 0 && distance < best_distance)) {
            best = &screen;
            best_overlap = shared;
            best_distance = distance;
        }
    }
    return best;
}

std::int64_t clamp_axis(std::int64_t at, std::int64_t length, std::int64_t area, std::int64_t area_length)
{
    // Too big for the area: its start (the top-left, where the drag region is) stays inside.
    if (length >= area_length)
        return area;
    // The window is shorter than the area here, so the upper bound lies above the lower, as
    // std::clamp requires. A 400 wide window at 1800 on an area from 0 to 1920 moves to 1520.
    return std::clamp(at, area, area + area_length - length);
}

Position inside(const Rect& window, const Rect& area)
{
    return {clamp_axis(window.x, window.width, area.x, area.width),
            clamp_axis(window.y, window.height, area.y, area.height)};
}

// A scale of zero or less counts as 1, which keeps the division in record() defined.
double scale_of(const Screen& screen) { return screen.scale > 0 ? screen.scale : 1.0; }

std::optional<double> number(std::string_view text)
{
    double value = 0;
    // from_chars ignores the locale, matching what serialize() writes. The end test refuses
    // trailing characters, as in "12px", and isfinite is needed because "inf" and "nan" parse
    // without an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)
        || std::abs(value) > kCoordinateLimit)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<SavedPlace> record(const Rect& window, const std::vector<Screen>& screens)
{
    // Chosen by bounds, not work area, so a window lying over a taskbar still belongs to that
    // monitor. Its offset from the work area may then be negative.
    const Screen* screen = nearest(window, screens, &Screen::bounds);
    if (screen == nullptr)
        return std::nullopt;
    const double scale = scale_of(*screen);
    // With the work area at x 100, the window at x 400 and a scale of 1.5, the offset saved is
    // 200.
    return SavedPlace{screen->name, screen->bounds, static_cast<double>(window.x - screen->work_area.x) / scale,
                      static_cast<double>(window.y - screen->work_area.y) / scale};
}

std::optional<Position> restored_position(const SavedPlace& saved, std::int64_t width, std::int64_t height,
                                          const std::vector<Screen>& screens)
{
    // The saved monitor: by its name, and of several of that name the one nearest its old place.
    const Screen* same = nullptr;
    for (const Screen& screen : screens) {
        if (screen.name != saved.monitor)
            continue;
        const auto moved = [&](const Screen& s) {
            const std::int64_t dx = s.bounds.x - saved.monitor_bounds.x;
            const std::int64_t dy = s.bounds.y - saved.monitor_bounds.y;
            return dx * dx + dy * dy;
        };
        // Strictly less, so of two equally near monitors the earlier in the list is kept.
        if (same == nullptr || moved(screen) < moved(*same))
            same = &screen;
    }
    if (same != nullptr) {
        const double scale = scale_of(*same);
        // An offset of 200 becomes 400 pixels at scale 2. The size comes from the caller, since
        // the record holds none.
        const Rect window{same->work_area.x + std::llround(saved.offset_x * scale),
                          same->work_area.y + std::llround(saved.offset_y * scale), width, height};
        return inside(window, same->work_area);
    }
    // That monitor has gone: the nearest place on the others to where the window was.
    const Rect was{saved.monitor_bounds.x + std::llround(saved.offset_x), saved.monitor_bounds.y + std::llround(saved.offset_y),
                   width, height};
    // The record has neither the old scale nor the old work area, so the old bounds plus the plain
    // offset serve as an approximate starting point, which is then clamped.
    return nearest_inside(was, screens);
}

bool visible_enough(const Rect& window, const std::vector<Screen>& screens)
{
    // A window 40 wide needs only those 40, since it could never show 64. Width and height must
    // both be met on the same screen; parts on two screens are not added up.
    const std::int64_t need_width = std::min(window.width, kGrabWidth);
    const std::int64_t need_height = std::min(window.height, kGrabHeight);
    return std::any_of(screens.begin(), screens.end(), [&](const Screen& screen) {
        const Rect& area = screen.work_area;
        return overlap(window.x, window.width, area.x, area.width) >= need_width
               && overlap(window.y, window.height, area.y, area.height) >= need_height;
    });
}

std::optional<Position> nearest_inside(const Rect& window, const std::vector<Screen>& screens)
{
    // Compared by work area, unlike in record(), because the window has to end up inside that
    // area.
    const Screen* screen = nearest(window, screens, &Screen::work_area);
    if (screen == nullptr)
        return std::nullopt;
    return inside(window, screen->work_area);
}

std::optional<Position> replaced(const Rect& window, const std::vector<Screen>& screens)
{
    // With no screens there is nowhere to move to, so the caller gets the same answer as for a
    // window that may stay.
    if (screens.empty() || visible_enough(window, screens))
        return std::nullopt;
    return nearest_inside(window, screens);
}

std::string serialize(const SavedPlace& place)
{
    std::ostringstream out;
    // Another locale could write a decimal comma or group the digits, and number() would then
    // refuse the file.
    out.imbue(std::locale::classic());
    out << "monitor=" << place.monitor << "\n"
        << "monitor_x=" << place.monitor_bounds.x << "\n"
        << "monitor_y=" << place.monitor_bounds.y << "\n"
        << "monitor_width=" << place.monitor_bounds.width << "\n"
        << "monitor_height=" << place.monitor_bounds.height << "\n"
        << "offset_x=" << place.offset_x << "\n"
        << "offset_y=" << place.offset_y << "\n";
    return out.str();
}

std::optional<SavedPlace> parse(std::string_view text)
{
    SavedPlace place;
    bool monitor = false;
    int numbers = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a final newline `end` is npos, so the line takes all the rest and the next
        // statement empties `text`, which ends the loop.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        // Split at the first equals sign, so a monitor name may itself contain one.
        const std::string_view value = line.substr(equals + 1);
        if (key == "monitor") {
            place.monitor = std::string(value);
            monitor = true;
            continue;
        }
        // Each row sets one of the two pointers, which tells whether the number is stored as it is
        // or rounded. A key in no row is passed over.
        const struct {
            std::string_view key;
            double* real;
            std::int64_t* whole;
        } fields[] = {
            {"monitor_x", nullptr, &place.monitor_bounds.x},
            {"monitor_y", nullptr, &place.monitor_bounds.y},
            {"monitor_width", nullptr, &place.monitor_bounds.width},
            {"monitor_height", nullptr, &place.monitor_bounds.height},
            {"offset_x", &place.offset_x, nullptr},
            {"offset_y", &place.offset_y, nullptr},
        };
        for (const auto& field : fields) {
            if (key != field.key)
                continue;
            const std::optional<double> read = number(value);
            if (!read)
                return std::nullopt;
            if (field.real != nullptr)
                *field.real = *read;
            else
                *field.whole = std::llround(*read);
            ++numbers;
        }
    }
    // A file cut short after five of the numbers is refused here, as is a monitor without a
    // positive size.
    if (!monitor || numbers != 6 || place.monitor_bounds.width <= 0 || place.monitor_bounds.height <= 0)
        return std::nullopt;
    return place;
}

std::optional<SavedPlace> load(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // At most 4096 bytes are read. A shorter file sets the stream's fail state, so the count, not
    // the state, tells how much text there is.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return parse(text);
}

Status save(const std::filesystem::path& file, const SavedPlace& place)
{
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return fail("cannot make " + file.parent_path().string() + ": " + error.message());
    std::filesystem::path temporary = file;
    // Beside the target, so that the rename stays within one folder.
    temporary += ".new";
    {
        // The enclosing block closes the stream before the rename, which Windows may refuse while
        // the file is open.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << serialize(place);
        // Pushes the buffered text out now, so that a failed write shows in the test that follows.
        out.flush();
        if (!out)
            return fail("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, file, error);
    if (error)
        return fail("cannot replace " + file.string() + ": " + error.message());
    return {};
}

}  // namespace orvella::host::placement
