// Result<T>: a value or a failure text (or, where a layer reports a kind of failure that another
// layer words, a value of that kind). Errors are values here; nothing in the core throws.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvella {

// The failure side of a Result: a human-readable text that may reach the page unchanged.
struct Failure {
    std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <typename T, typename E = Failure>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(E failure) : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The failure text, or the failure's value where E is not a text.
    const std::string& error() const
        requires std::is_same_v<E, Failure>
    {
        return std::get<1>(m_state).text;
    }
    const E& error() const
        requires(!std::is_same_v<E, Failure>)
    {
        return std::get<1>(m_state);
    }
    E failure() const { return std::get<1>(m_state); }

private:
    std::variant<T, E> m_state;
};

template <>
class [[nodiscard]] Result<void, Failure> {
public:
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)), m_ok(false) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const std::string& error() const { return m_failure.text; }
    Failure failure() const { return m_failure; }

private:
    Failure m_failure;
    bool m_ok = true;
};

using Status = Result<void>;

}  // namespace orvella
