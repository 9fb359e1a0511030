// Matching one URL component against its parsed pattern, without regular expressions.
//
// The standard defines matching through a regular expression generated from the parts:
//   fixed text          L                 or (?:L)m
//   group               (R)m              or ((?:R)m) for the repeating modifiers
//   group with affixes  (?:P(R)S)m        or (?:P((?:R)(?:SP(?:R))*)S)? for the repeating ones
// where R is "[^d]+?" (segment wildcard, lazy) or ".*" (full wildcard, greedy). This matcher
// walks the parts in the order a backtracking regular-expression engine would try them, so the
// first match it finds captures the same groups. A memo of (part, position) states known to
// fail keeps the search polynomial: whether the rest of a pattern matches from a position never
// depends on what was captured before it.
#include <algorithm>

#include "url/url_pattern.h"

namespace orvella::url::pattern {
namespace {

class PartMatcher {
public:
    PartMatcher(const std::vector<Part>& parts, const Options& options, std::string_view input)
        : m_parts(parts),
          m_options(options),
          m_input(input),
          m_width(input.size() + 1),
          m_failed(2 * (parts.size() + 1) * m_width, false),
          m_spans(parts.size()) {}

    std::optional<GroupSpans> run() {
        if (!match_from(0, 0)) return std::nullopt;
        GroupSpans groups;
        for (std::size_t i = 0; i < m_parts.size(); ++i) {
            if (m_parts[i].type != PartType::FixedText) groups.push_back(m_spans[i]);
        }
        return groups;
    }

private:
    bool starts_with(std::size_t pos, std::string_view text) const {
        return m_input.size() - pos >= text.size() && m_input.compare(pos, text.size(), text) == 0;
    }

    bool is_delimiter(char c) const { return m_options.delimiter != '\0' && c == m_options.delimiter; }

    // End of the longest run without a delimiter, starting at pos.
    std::size_t segment_end(std::size_t pos) const {
        std::size_t e = pos;
        while (e < m_input.size() && !is_delimiter(m_input[e])) ++e;
        return e;
    }

    std::vector<bool>::reference failed(std::size_t part, std::size_t pos, bool loop_state) {
        return m_failed[(2 * part + (loop_state ? 1 : 0)) * m_width + pos];
    }

    // Calls next(end) for every end of R starting at pos, in the engine's order: a segment
    // wildcard lazily (shortest first, at least one code point), a full wildcard greedily.
    template <typename Next>
    bool each_wildcard_end(const Part& part, std::size_t pos, Next&& next) {
        if (part.type == PartType::FullWildcard) {
            for (std::size_t e = m_input.size() + 1; e-- > pos;) {
                if (next(e)) return true;
            }
            return false;
        }
        const std::size_t limit = segment_end(pos);
        for (std::size_t e = pos + 1; e <= limit; ++e) {
            if (next(e)) return true;
        }
        return false;
    }

    bool match_from(std::size_t i, std::size_t pos) {
        if (i == m_parts.size()) return pos == m_input.size();
        if (failed(i, pos, false)) return false;
        const bool ok = m_parts[i].type == PartType::FixedText ? match_fixed(i, pos) : match_group(i, pos);
        if (!ok) failed(i, pos, false) = true;
        return ok;
    }

    bool match_fixed(std::size_t i, std::size_t pos) {
        const Part& part = m_parts[i];
        const std::string& text = part.value;
        switch (part.modifier) {
        case Modifier::None:
            return starts_with(pos, text) && match_from(i + 1, pos + text.size());
        case Modifier::Optional:
            if (starts_with(pos, text) && match_from(i + 1, pos + text.size())) return true;
            return match_from(i + 1, pos);
        case Modifier::ZeroOrMore:
        case Modifier::OneOrMore: {
            if (text.empty()) return match_from(i + 1, pos);
            std::size_t count = 0;
            while (starts_with(pos + count * text.size(), text)) ++count;
            const std::size_t min = part.modifier == Modifier::OneOrMore ? 1 : 0;
            for (std::size_t k = count + 1; k-- > min;) {
                if (match_from(i + 1, pos + k * text.size())) return true;
            }
            return false;
        }
        }
        return false;
    }

    bool match_group(std::size_t i, std::size_t pos) {
        const Part& part = m_parts[i];
        auto& span = m_spans[i];
        const bool repeating = part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
        const bool may_skip = part.modifier == Modifier::Optional || part.modifier == Modifier::ZeroOrMore;

        if (part.prefix.empty() && part.suffix.empty()) {
            if (!repeating) {
                const bool matched = each_wildcard_end(part, pos, [&](std::size_t e) {
                    span = {{pos, e}};
                    return match_from(i + 1, e);
                });
                if (matched) return true;
                if (!may_skip) return false;
                span = std::nullopt;
                return match_from(i + 1, pos);
            }
            // ((?:R)*) and ((?:R)+) come down to one greedy run: any text for a full wildcard
            // (its first pass may be empty), a delimiter-free run for a segment wildcard.
            const std::size_t limit = part.type == PartType::FullWildcard ? m_input.size() : segment_end(pos);
            const std::size_t shortest =
                (part.type == PartType::SegmentWildcard && part.modifier == Modifier::OneOrMore) ? pos + 1 : pos;
            for (std::size_t e = limit + 1; e-- > shortest;) {
                span = {{pos, e}};
                if (match_from(i + 1, e)) return true;
            }
            return false;
        }

        if (starts_with(pos, part.prefix)) {
            const std::size_t start = pos + part.prefix.size();
            const bool matched = each_wildcard_end(part, start, [&](std::size_t e) {
                if (repeating) return match_repetitions(i, start, e);
                if (!starts_with(e, part.suffix)) return false;
                span = {{start, e}};
                return match_from(i + 1, e + part.suffix.size());
            });
            if (matched) return true;
        }
        if (!may_skip) return false;
        span = std::nullopt;
        return match_from(i + 1, pos);
    }

    // The loop (?:S P (?:R))* after a first R that ended at first_end: greedily another
    // repetition before leaving through S. Iterative, so long inputs cannot exhaust the stack;
    // every repetition consumes S and P, of which at least one is non-empty.
    bool match_repetitions(std::size_t i, std::size_t start, std::size_t first_end) {
        const Part& part = m_parts[i];
        struct Frame {
            std::size_t pos;      // where the last R ended
            std::size_t next;     // next R end to try for another repetition
            std::size_t r_start;  // where another repetition's R would start; npos if none
            std::size_t limit;    // segment wildcards: last possible R end
        };
        auto make_frame = [&](std::size_t p) {
            Frame f{p, 0, std::string::npos, 0};
            if (starts_with(p, part.suffix) && starts_with(p + part.suffix.size(), part.prefix)) {
                f.r_start = p + part.suffix.size() + part.prefix.size();
                if (part.type == PartType::FullWildcard) {
                    f.next = m_input.size();
                } else {
                    f.next = f.r_start + 1;
                    f.limit = segment_end(f.r_start);
                }
            }
            return f;
        };
        // Hands out the candidates of each_wildcard_end one at a time.
        auto next_end = [&](Frame& f) -> std::optional<std::size_t> {
            if (f.r_start == std::string::npos) return std::nullopt;
            if (part.type == PartType::FullWildcard) {
                if (f.next == std::string::npos || f.next < f.r_start) return std::nullopt;
                const std::size_t e = f.next;
                f.next = e == f.r_start ? std::string::npos : e - 1;
                return e;
            }
            if (f.next > f.limit) return std::nullopt;
            return f.next++;
        };

        if (failed(i, first_end, true)) return false;
        std::vector<Frame> stack{make_frame(first_end)};
        while (!stack.empty()) {
            if (const auto e = next_end(stack.back())) {
                if (!failed(i, *e, true)) stack.push_back(make_frame(*e));
                continue;
            }
            const std::size_t p = stack.back().pos;
            stack.pop_back();
            if (starts_with(p, part.suffix)) {
                m_spans[i] = {{start, p}};
                if (match_from(i + 1, p + part.suffix.size())) return true;
            }
            failed(i, p, true) = true;
        }
        return false;
    }

    const std::vector<Part>& m_parts;
    const Options& m_options;
    std::string_view m_input;
    std::size_t m_width;
    std::vector<bool> m_failed;  // [part][loop state?][position]
    GroupSpans m_spans;          // indexed by part
};

}  // namespace

std::optional<GroupSpans> match_parts(const std::vector<Part>& parts, const Options& options,
                                      std::string_view input) {
    return PartMatcher(parts, options, input).run();
}

}  // namespace orvella::url::pattern
