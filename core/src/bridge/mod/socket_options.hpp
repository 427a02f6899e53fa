#pragma once
// What the bridge asks of its sockets beyond what Asio sets: a listener that
// no other program can share, handles that programs we start do not inherit,
// a peek at a waiting client, and error texts that say what went wrong on
// every system (mingw's system_category has no texts for Winsock errors).
#include "util/expected.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vorn::bridge {

// Listens on 127.0.0.1:`port` (0: any free port) with no address sharing
// (POSIX: no SO_REUSEADDR; Windows: SO_EXCLUSIVEADDRUSE), not inherited by
// child processes. The error is the system's text.
Expected<boost::asio::ip::tcp::acceptor, std::string> open_loopback_listener(boost::asio::io_context& context,
                                                                            std::uint16_t port);

// Keeps an accepted connection from being inherited by child processes.
void make_uninheritable(boost::asio::ip::tcp::socket::native_handle_type handle);

// True when the handle would be inherited by a child process.
bool inheritable(boost::asio::ip::tcp::socket::native_handle_type handle);

// After a connection became readable: whether data is waiting, or the
// client has closed it (or it broke).
enum class ClientSignal { data, closed, nothing };
ClientSignal peek_client(boost::asio::ip::tcp::socket& socket);

// Keeps a caller's connection from queueing more than a little of a reply
// that the caller has not taken yet (Linux: TCP_NOTSENT_LOWAT), so the socket
// turns writable as the caller reads rather than once most of a send buffer
// of several megabytes has drained. Elsewhere nothing.
void limit_unsent(boost::asio::ip::tcp::socket::native_handle_type handle);

// The bytes sent on a connection that its peer has not yet acknowledged or
// that still wait to be sent (Linux: SIOCOUTQ): when it moves, the peer took
// something. Nothing where the system does not say.
std::optional<std::uint64_t> queued_bytes(boost::asio::ip::tcp::socket::native_handle_type handle);

// The system's text for an error; on Windows through FormatMessageW.
std::string error_text(const boost::system::error_code& ec);

}  // namespace vorn::bridge
