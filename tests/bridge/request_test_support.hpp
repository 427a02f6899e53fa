/*
 * Shared helpers for the request tests. parse_or_die parses JSON text; on failure it records a
 * non-fatal failure with the parse error and the text, then returns a default json::value. repeat
 * concatenates a string a given number of times.
 */
#pragma once
// Small helpers shared by the request-conversion tests.
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vorn::bridge::testing {

inline json::value parse_or_die(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << parsed.error << "\n" << text;
    return parsed.parsed ? std::move(*parsed.parsed) : json::value();
}

inline std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(unit);
    return out;
}

}  // namespace vorn::bridge::testing
