#pragma once
// Keys and signatures made at test time with the minisign command-line tool
// (on Windows, in its formats by the vendored Monocypher: see
// windows/minisign_signer.hpp).
#ifdef _WIN32
#include "windows/minisign_signer.hpp"

namespace vorn::testing {
using MinisignCli = MinisignSigner;
}  // namespace vorn::testing
#else
#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"
#include "util/encoding.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorn::testing {

class MinisignCli {
public:
    MinisignCli() {
        std::string command = "minisign -G -W -p '" + (dir_ / "key.pub").string() + "' -s '" +
                              (dir_ / "key.sec").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "minisign -G failed (is minisign installed?)";
    }

    // The public key as the application configuration carries it.
    std::string config_pubkey() const { return encoding::base64_encode(read_file(dir_ / "key.pub")); }

    // The signature file's text for `data` with this trusted comment; `legacy`
    // signs the data itself ("Ed") instead of its hash ("ED").
    std::string sign(const std::string& data, const std::string& trusted_comment, bool legacy = false) const {
        auto file = dir_ / ("data" + std::to_string(++count_));
        write_file(file, data);
        std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                              (dir_ / "key.sec").string() + "' -m '" + file.string() + "' -t '" + trusted_comment +
                              "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "minisign -S failed";
        return read_file(file.string() + ".minisig");
    }

private:
    TempDir dir_;
    mutable int count_ = 0;
};

}  // namespace vorn::testing
#endif
