#pragma once
// What a reader of outside input hands back: the value, or why it was refused and where. Callers
// test it like an optional and log the refusal's reason; nothing at the boundary throws past its
// reader.
//
// Free of Qt and of nlohmann so the JSON limits, the development service and the fuzz targets
// share it. `json::decoding` (JsonCoding.h) turns a strict reader's throw into a refusal.
#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vornix::json {

// Which limit a document broke before it became a value.
enum class Refusal {
    none,
    tooLarge,
    tooDeep,
    notJson,
};

inline const char* refusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::none: return "accepted";
    case Refusal::tooLarge: return "too large";
    case Refusal::tooDeep: return "nested too deeply";
    case Refusal::notJson: return "not valid JSON";
    }
    return "refused";
}

// One refusal: the member at fault ("" for the document itself, otherwise a path such as
// "event.points[3].x"), the reader's own words, and the limit the document broke when it never
// became a value (none when its content was refused).
struct Refused {
    std::string path;
    std::string reason;
    Refusal limit = Refusal::none;

    friend bool operator==(const Refused&, const Refused&) = default;
};

// A refusal of the content at `path`.
inline Refused refused(std::string path, std::string reason)
{
    return Refused{std::move(path), std::move(reason)};
}

// A refusal of the whole document for breaking a limit, worded by it.
inline Refused refusedDocument(Refusal limit)
{
    return Refused{std::string(), refusalText(limit), limit};
}

template <class T>
class [[nodiscard]] Decoded {
public:
    using value_type = T;

    Decoded(T value) : m_v(std::in_place_index<0>, std::move(value)) {}   // NOLINT: implicit, as for an optional
    Decoded(Refused why) : m_v(std::in_place_index<1>, std::move(why)) {} // NOLINT
    // Another reader's value of a type this one converts from (a case into its message).
    template <class U>
    requires(!std::is_same_v<U, T> && std::is_constructible_v<T, U&&>) Decoded(Decoded<U>&& other) // NOLINT
        : m_v(other ? Variant(std::in_place_index<0>, T(std::move(*other)))
                    : Variant(std::in_place_index<1>, other.refusal()))
    {
    }

    bool has_value() const noexcept { return m_v.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(value()); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    T& value() &
    {
        assert(has_value());
        return std::get<0>(m_v);
    }
    const T& value() const&
    {
        assert(has_value());
        return std::get<0>(m_v);
    }
    T&& value() &&
    {
        assert(has_value());
        return std::move(std::get<0>(m_v));
    }
    template <class U>
    T value_or(U&& fallback) const&
    {
        return has_value() ? std::get<0>(m_v) : static_cast<T>(std::forward<U>(fallback));
    }

    // Only when refused.
    const Refused& refusal() const
    {
        assert(!has_value());
        return std::get<1>(m_v);
    }

    // The value for code that keeps an optional; the refusal is dropped.
    std::optional<T> toOptional() const& { return has_value() ? std::optional<T>(std::get<0>(m_v)) : std::nullopt; }
    std::optional<T> toOptional() &&
    {
        return has_value() ? std::optional<T>(std::move(std::get<0>(m_v))) : std::nullopt;
    }

    friend bool operator==(const Decoded& d, std::nullopt_t) { return !d.has_value(); }
    friend bool operator==(const Decoded& d, const std::optional<T>& other)
    {
        return other ? d == *other : !d.has_value();
    }
    friend bool operator==(const Decoded& d, const T& value) { return d.has_value() && std::get<0>(d.m_v) == value; }

private:
    using Variant = std::variant<T, Refused>;
    Variant m_v;
};

} // namespace vornix::json
