#pragma once
// UTF-8 (the core's text) to UTF-16 (the Windows API's text) and back.
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::platform::win {

// Bytes that are not valid UTF-8 are replaced, never dropped silently.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's description of a Windows error code, without the trailing line end.
std::string describe_error(unsigned long code);

}  // namespace vorn::platform::win
