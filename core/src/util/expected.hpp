/*
 * Holds either a value of T or an error of E in a variant, so functions can return failures as
 * ordinary values. Callers build errors with unexpected(e), which wraps the argument so Expected
 * can tell it apart from a value. The void specialisation keeps only an optional error, so a
 * default-constructed one means success. In the primary template, value() and error() go through
 * std::get, so reading the side not held throws std::bad_variant_access.
 */
#pragma once
// A value or an error, returned instead of throwing (C++20 has no std::expected).
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorn {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return {std::forward<E>(e)};
}

template <class T, class E>
class Expected {
public:
    Expected(const T& v) : data_(std::in_place_index<0>, v) {}
    Expected(T&& v) : data_(std::in_place_index<0>, std::move(v)) {}
    // Converting constructor for any argument that T can be built from, excluding Expected itself
    // and T, which the two constructors above take. It lets, for example, a string literal become
    // an Expected<std::string, E>.
    template <class U>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, Expected>) &&
                 (!std::is_same_v<std::decay_t<U>, T>)
    Expected(U&& v) : data_(std::in_place_index<0>, T(std::forward<U>(v))) {}
    template <class G>
    Expected(Unexpected<G> u) : data_(std::in_place_index<1>, E(std::move(u.error))) {}

    bool has_value() const { return data_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(data_); }
    const E& error() const& { return std::get<1>(data_); }
    E&& error() && { return std::get<1>(std::move(data_)); }

private:
    std::variant<T, E> data_;
};

template <class E>
class Expected<void, E> {
public:
    Expected() = default;
    template <class G>
    Expected(Unexpected<G> u) : error_(E(std::move(u.error))) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    E& error() & { return *error_; }
    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

}  // namespace vorn
