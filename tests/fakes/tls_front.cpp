#include "fakes/tls_front.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace vorn::testing {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using net::awaitable;

namespace {

// Deleters so OpenSSL objects are freed on every exit, including when require throws partway
// through.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns each OpenSSL failure into an exception, so a broken setup fails the constructor instead of
// serving without a certificate.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TlsFront: ") + what);
}

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    require(ext != nullptr, "certificate extension");
    // X509_add_ext stores its own copy of the extension, so the one made here is freed right
    // after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by the issuer (itself
// when there is none): a CA, or a server certificate for this computer.
Cert make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
    Cert cert(X509_new());
    require(cert != nullptr, "X509_new");
    // Version value 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago to a week ahead, so a small clock difference cannot make it not yet
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // With no issuer the subject is also the issuer: the CA signs itself.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names the issuer so the key identifier extensions can be computed from it.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    if (!issuer) {
        add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    }
    // Signed with the issuer's key, or with its own key when self-signed.
    require(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

}  // namespace

struct TlsFront::Impl {
    ssl::context tls{ssl::context::tls_server};  // before io: the streams it serves go first
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::thread runner;
    std::uint16_t backend_port = 0;
    std::string ca_file;
    // Written on the loop thread and read from the test thread, hence atomic.
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> resumed{0};

    using TlsStream = ssl::stream<tcp::socket>;

    // Bytes one way until either side ends; then both connections close, so
    // the other way ends too.
    template <class From, class To>
    static awaitable<void> pump(std::shared_ptr<TlsStream> tls, std::shared_ptr<tcp::socket> plain, From& from,
                                To& to) {
        // The shared_ptr parameters keep both streams alive while either pump runs; a read can
        // return data with its error, so the data is written before the error ends the loop.
        char buffer[16 * 1024];
        for (;;) {
            auto [rec, n] = co_await from.async_read_some(net::buffer(buffer), net::as_tuple(net::use_awaitable));
            if (n > 0) {
                auto [wec, written] =
                    co_await net::async_write(to, net::buffer(buffer, n), net::as_tuple(net::use_awaitable));
                if (wec) break;
            }
            if (rec) break;
        }
        boost::system::error_code ignored;
        tls->lowest_layer().close(ignored);
        plain->close(ignored);
    }

    awaitable<void> serve(tcp::socket accepted) {
        auto tls_stream = std::make_shared<TlsStream>(std::move(accepted), tls);
        // A failed handshake drops the connection without counting it.
        auto [hec] = co_await tls_stream->async_handshake(ssl::stream_base::server, net::as_tuple(net::use_awaitable));
        if (hec) co_return;
        ++connections;
        if (SSL_session_reused(tls_stream->native_handle())) ++resumed;
        auto plain = std::make_shared<tcp::socket>(io);
        // The backend is reached only after the handshake; if it refuses, the client's connection
        // is closed after a completed handshake.
        auto [cec] = co_await plain->async_connect(tcp::endpoint(net::ip::address_v4::loopback(), backend_port),
                                                   net::as_tuple(net::use_awaitable));
        boost::system::error_code ignored;
        if (cec) {
            tls_stream->lowest_layer().close(ignored);
            co_return;
        }
        // no_delay on both sides forwards small writes at once instead of holding them back.
        plain->set_option(tcp::no_delay(true), ignored);
        tls_stream->lowest_layer().set_option(tcp::no_delay(true), ignored);
        net::co_spawn(io, pump(tls_stream, plain, *tls_stream, *plain), net::detached);
        net::co_spawn(io, pump(tls_stream, plain, *plain, *tls_stream), net::detached);
    }

    awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(net::as_tuple(net::use_awaitable));
            // An accept error ends the loop for good.
            if (ec) co_return;
            net::co_spawn(io, serve(std::move(socket)), net::detached);
        }
    }

    void make_identity(const std::filesystem::path& folder) {
        Key ca_key(EVP_EC_gen("P-256"));
        Key server_key(EVP_EC_gen("P-256"));
        require(ca_key && server_key, "EVP_EC_gen");
        Cert ca = make_certificate(ca_key.get(), "Vorn test CA", nullptr, nullptr, 1);
        Cert server = make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
        // The caller's folder must already exist, or opening the CA file fails and the constructor
        // throws.
        ca_file = (folder / "tls-front-ca.pem").string();
        BIO* out = BIO_new_file(ca_file.c_str(), "w");
        require(out != nullptr, "CA file");
        const bool written = PEM_write_bio_X509(out, ca.get()) == 1;
        BIO_free(out);
        require(written, "CA file");
        // Only the server certificate is presented, not the CA, so clients must trust ca_file.
        require(SSL_CTX_use_certificate(tls.native_handle(), server.get()) == 1, "server certificate");
        require(SSL_CTX_use_PrivateKey(tls.native_handle(), server_key.get()) == 1, "server key");
    }
};

TlsFront::TlsFront(std::uint16_t backend_port, const std::filesystem::path& folder) : impl_(std::make_unique<Impl>()) {
    impl_->backend_port = backend_port;
    // The identity is made before listening, so no handshake can meet the context without a
    // certificate.
    impl_->make_identity(folder);
    // Port 0 lets the system pick a free port, which port() reads back.
    tcp::endpoint ep(net::ip::address_v4::loopback(), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen(128);
    net::co_spawn(impl_->io, impl_->accept_loop(), net::detached);
    impl_->runner = std::thread([this] { impl_->io.run(); });
}

TlsFront::~TlsFront() {
    // Stopped coroutines are never resumed; their frames and sockets go with io when impl_ is
    // destroyed after the join.
    impl_->io.stop();
    impl_->runner.join();
}

// Read from the acceptor on each call.
std::uint16_t TlsFront::port() const { return impl_->acceptor.local_endpoint().port(); }
const std::string& TlsFront::ca_file() const { return impl_->ca_file; }
std::size_t TlsFront::connections() const { return impl_->connections.load(); }
std::size_t TlsFront::resumed() const { return impl_->resumed.load(); }

}  // namespace vorn::testing
