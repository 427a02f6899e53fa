/*
 * Builds "io" AppErrors from system error codes or raw errno values.
 */
#include "service/app_error.hpp"

namespace vorn {

AppError app_error_from_io(const std::error_code& ec) {
    return AppError{"io", "读写文件失败：" + ec.message()};
}

// Raw errno values map through the generic category.
AppError app_error_from_errno(int err) { return app_error_from_io(std::error_code(err, std::generic_category())); }

}  // namespace vorn
