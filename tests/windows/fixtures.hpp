/*
 * Finds test fixtures under the folder named by VORN_FIXTURES and reads them whole. An unset
 * variable or a missing file records a non-fatal gtest failure and returns an empty path or empty
 * text, so the test continues.
 */
#pragma once
// The files make-fixtures made for this run, in the folder VORN_FIXTURES names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vorn::testing {

inline std::filesystem::path fixture(const std::string& relative) {
    const wchar_t* root = _wgetenv(L"VORN_FIXTURES");
    if (!root) {
        ADD_FAILURE() << "VORN_FIXTURES is not set (scripts/build-windows sets it)";
        return {};
    }
    // u8path reads the relative name as UTF-8, so a name like zip/包/Codex.zip becomes a correct
    // wide path.
    return std::filesystem::path(root) / std::filesystem::u8path(relative);
}

inline std::string fixture_text(const std::string& relative) {
    std::ifstream in(fixture(relative), std::ios::binary);
    if (!in) ADD_FAILURE() << "missing fixture " << relative;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vorn::testing
