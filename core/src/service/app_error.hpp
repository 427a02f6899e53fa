#pragma once
// The error record of every service function and command: a snake_case code
// word and a Chinese sentence for the user.
#include "util/expected.hpp"

#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

namespace vorn {

struct AppError {
    std::string code;
    std::string message;

    static AppError make(std::string_view code, std::string_view message) {
        return AppError{std::string(code), std::string(message)};
    }
    bool operator==(const AppError&) const = default;
};

// Debug form, used by test output.
inline std::ostream& operator<<(std::ostream& os, const AppError& e) {
    return os << "AppError { code: \"" << e.code << "\", message: \"" << e.message << "\" }";
}

template <class T = void>
using Result = Expected<T, AppError>;

// Shorthand for returning an error from a function that returns Result<T>.
inline Unexpected<AppError> fail(std::string_view code, std::string_view message) {
    return {AppError::make(code, message)};
}
inline Unexpected<AppError> fail(AppError e) { return {std::move(e)}; }

// A local file or system failure as code "io": "读写文件失败：" and the system's
// own description of the error.
AppError app_error_from_io(const std::error_code& ec);
// The same for a raw errno value.
AppError app_error_from_errno(int err);

namespace service {
using vorn::app_error_from_errno;
using vorn::app_error_from_io;
}  // namespace service

}  // namespace vorn
