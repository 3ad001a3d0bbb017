#pragma once

#include "platform/SystemError.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

// What a platform service that makes or finds something returns: the thing, or the Error that
// says why there is none. Reading the side that is not there throws std::bad_variant_access, so a
// caller that skipped the check fails at once instead of working with nothing.
template <typename T>
class [[nodiscard]] Expected {
    static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>,
                  "an Expected holds a value or an Error, not both as one");

public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool hasValue() const { return state_.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

} // namespace platform
