// The error type of every fallible function: a message plus a chain of context texts, and
// Result<T>, which holds either the value or the error.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

struct Error {
    std::string message;
    // Innermost first: each caller that adds context appends to the end.
    std::vector<std::string> context;

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}

    // Adds an outer context text ("read file {}", "write pak {}", ...).
    Error& with_context(std::string text) & {
        context.push_back(std::move(text));
        return *this;
    }
    Error&& with_context(std::string text) && {
        context.push_back(std::move(text));
        return std::move(*this);
    }

    // Outermost context first, each followed by ": ", then the message.
    std::string to_string() const;
};

// The error of an operating-system call, from an errno-style code, in the form
// "<message> (os error N)".
Error os_error(int code);

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, Error> &&
                                                !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
    Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    // Adds an outer context to the error, if any.
    Result&& context(std::string text) && {
        if (!ok()) std::get<1>(v_).with_context(std::move(text));
        return std::move(*this);
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : err_(std::move(error)) {}

    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { assert(!ok()); return *err_; }
    Error&& error() && { assert(!ok()); return std::move(*err_); }

    Result&& context(std::string text) && {
        if (err_) err_->with_context(std::move(text));
        return std::move(*this);
    }

private:
    std::optional<Error> err_;
};

using Status = Result<void>;

inline Status ok_status() { return Status(); }

}  // namespace qv

#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)

// Returns the error of a Status or Result expression from the enclosing function.
#define QV_TRY(expr)                                       \
    do {                                                   \
        auto qv_try_r_ = (expr);                           \
        if (!qv_try_r_.ok()) return std::move(qv_try_r_).error(); \
    } while (0)

// Declares or assigns `lhs` from a Result expression, or returns its error.
#define QV_ASSIGN_OR_RETURN(lhs, expr) \
    QV_ASSIGN_OR_RETURN_IMPL(QV_CONCAT(qv_res_, __LINE__), lhs, expr)
#define QV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
    auto tmp = (expr);                           \
    if (!tmp.ok()) return std::move(tmp).error(); \
    lhs = std::move(tmp).value()
