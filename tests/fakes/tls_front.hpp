#pragma once
// TLS in front of a plain fake (the fake upstream, the fake web service): it
// accepts https on 127.0.0.1 and carries each TLS connection's bytes over a
// plain connection of its own to the fake behind it, so the fake sees exactly
// one connection per TLS connection and a client that hangs up as one that
// hangs up. Its certificate (for 127.0.0.1 and localhost) is signed by a CA
// made for this front alone, written to `ca_file()`: a client trusts it only
// when told to, never through the system's store. Linux only (OpenSSL).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vorn::testing {

class TlsFront {
public:
    // In front of the plain fake on 127.0.0.1:`backend_port`; the CA goes into `folder`.
    TlsFront(std::uint16_t backend_port, const std::filesystem::path& folder);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    std::uint16_t port() const;
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port()); }
    std::string url(const std::string& path) const { return origin() + path; }
    // The CA certificate (PEM) that signed the front's certificate.
    const std::string& ca_file() const;

    // TLS connections accepted and handshakes completed; of those, how many
    // resumed an earlier session instead of a full handshake.
    std::size_t connections() const;
    std::size_t resumed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::testing
