// Failures travel as values: a Result holds either a value or a plain error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace bx {

// Carries only text, with no code or kind, so a caller can show a failure but not branch on its
// cause.
struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function returning Result<T> can return a T or
    // fail(...) directly; variant index 0 holds the value and index 1 the error.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Asking for the value of a failed Result, or for error() of a successful one, makes std::get
    // throw std::bad_variant_access.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    // Default construction means success; only an Error sets failed_, and error() is otherwise an
    // empty string.
    Result(Error e) : failed_(true), error_(std::move(e.text)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

private:
    bool failed_ = false;
    std::string error_;
};

using Status = Result<void>;

}  // namespace bx
