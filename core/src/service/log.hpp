#pragma once
// The program log: logs/launcher.log under the application home, one line per
// event, rotated once to launcher.log.old when it grows past 1,000,000 bytes.
// Every process of the program may write it; the one that rotates it holds
// logs/launcher.log.lock, so a rotation never loses a line. No writer waits
// for that lock: while someone else has it, or when it cannot be had, a line
// is appended without rotating.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::service {

inline constexpr std::uintmax_t kLogRotateAboveBytes = 1'000'000;

// "<days since 1970> HH:MM:SSZ <message>\n" with every line feed of the
// message turned into a space. Negative times count as 1970-01-01 00:00:00.
std::string format_log_line(std::int64_t unix_seconds, std::string_view message);

// Appends one line stamped with the current time. Never reports a failure:
// the log must not change the outcome of the operation that writes it.
void append_log_line(const std::filesystem::path& app_home, std::string_view message);

// The same with the instant given in milliseconds since 1970, and the size
// above which the log is rotated (tests pass a small one).
void append_log_line_at(const std::filesystem::path& app_home, std::string_view message, std::int64_t unix_millis,
                        std::uintmax_t rotate_above = kLogRotateAboveBytes);

}  // namespace vorn::service
