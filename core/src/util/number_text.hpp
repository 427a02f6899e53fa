#pragma once
// Numbers written as text for the window and for files: always with a "."
// point and no grouping, whatever locale the process runs in (the desktop's
// LC_NUMERIC may use a decimal comma; printf's "%f" follows it).
#include <string>

namespace vorn::util {

// `value` with exactly `decimals` digits after the point, rounded to nearest
// ("2.47", "-1.00"); "inf", "-inf" or "nan" for a value that is not finite.
std::string fixed_decimals(double value, int decimals);

}  // namespace vorn::util
