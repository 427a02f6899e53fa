#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for client tests: each connection
// gets one request read and one scripted reply, written in timed parts.
#include "fakes/test_sockets.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::testing {

struct RecordedRequest {
    std::string head;  // request line and headers, as received
    std::string body;
};

struct ScriptedReply {
    // (wait before, bytes) in order; the connection is closed after the last
    // part unless `hang` keeps it open until the client gives up.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> parts;
    bool hang = false;
};

class LocalHttpServer {
public:
    using Script = std::function<ScriptedReply(const RecordedRequest&)>;

    explicit LocalHttpServer(Script script) : script_(std::move(script)) {
        listener_ = open_tcp_socket();
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        SocketLength len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~LocalHttpServer() {
        stop_ = true;
        thread_.join();
        close_socket(listener_);
    }

    std::uint16_t port() const { return port_; }
    // Connections served to their end (the reply written, or the client gone).
    int finished() const { return finished_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // A complete reply with the given status line tail, headers and body.
    static ScriptedReply reply(int status, const std::vector<std::string>& headers, const std::string& body) {
        std::string raw = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
        for (const auto& h : headers) raw += h + "\r\n";
        raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        return ScriptedReply{{{std::chrono::milliseconds(0), raw}}, false};
    }

private:
    bool wait_readable(Socket fd, int timeout_ms) { return wait_socket_readable(fd, timeout_ms); }

    void run() {
        while (!stop_) {
            if (!wait_readable(listener_, 20)) continue;
            const Socket client = accept_socket(listener_);
            if (client == kNoSocket) continue;
            serve(client);
            close_socket(client);
            ++finished_;
        }
    }

    void serve(Socket client) {
        RecordedRequest request;
        std::string data;
        char buffer[65536];
        std::size_t head_end = std::string::npos;
        while (head_end == std::string::npos && !stop_) {
            if (!wait_readable(client, 20)) continue;
            const auto n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            data.append(buffer, static_cast<std::size_t>(n));
            head_end = data.find("\r\n\r\n");
        }
        if (head_end == std::string::npos) return;
        request.head = data.substr(0, head_end + 2);
        std::size_t length = 0;
        for (std::size_t at = 0; (at = request.head.find("\r\n", at)) != std::string::npos;) {
            at += 2;
            std::string line = request.head.substr(at, request.head.find("\r\n", at) - at);
            std::string lower;
            for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
        }
        request.body = data.substr(head_end + 4);
        while (request.body.size() < length && !stop_) {
            if (!wait_readable(client, 20)) continue;
            const auto n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const ScriptedReply reply = script_(request);
        for (const auto& [wait, bytes] : reply.parts) {
            if (!pause(wait, client)) return;
            if (!send_all(client, bytes)) return;
        }
        if (reply.hang) {
            // Until the client closes its end or the server stops.
            while (!stop_) {
                if (wait_readable(client, 20) && ::recv(client, buffer, sizeof buffer, 0) <= 0) return;
            }
        }
    }

    // Waits, giving up early when the server stops or the client goes away.
    bool pause(std::chrono::milliseconds wait, Socket client) {
        const auto until = std::chrono::steady_clock::now() + wait;
        char probe;
        while (std::chrono::steady_clock::now() < until) {
            if (stop_) return false;
            if (wait_readable(client, 10) && ::recv(client, &probe, 1, MSG_PEEK) <= 0) return false;
        }
        return true;
    }

    Script script_;
    Socket listener_ = kNoSocket;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> finished_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace vorn::testing
