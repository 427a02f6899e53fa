// The script format of the standalone fake web service, driven over HTTP as a browser test would.
#include "fakes/fake_web_service.hpp"
#include "service/service.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace vorn::testing {
namespace {

// A bad document records a non-fatal failure and returns a default value, so the test goes on. The
// caller then sees that empty value, for example as a refused script.
json::value parse_or_die(std::string_view text) {
    auto r = json::parse(text);
    EXPECT_TRUE(r) << text;
    return r ? *r.parsed : json::value();
}

// The helper sends with no extra headers, and the method defaults to GET. On a transport failure
// it flags the test and returns an empty response, so the status checks that follow fail instead
// of dereferencing nothing.
service::HttpResponse get(service::HttpClient& client, const std::string& url, std::string method = "GET",
                          std::string body = "") {
    auto r = client.send({method, url, {}, std::move(body)});
    EXPECT_TRUE(r);
    return r ? *r : service::HttpResponse{};
}

// A stopped fake is a server that went away: a connection a client keeps
// alive is closed too, not left open and silent (WinHTTP reuses one, and
// would wait out its timeout where a refusal is meant).
TEST(FakeScript, StoppingEndsTheConnectionsItKeptAlive) {
    namespace asio = boost::asio;
    FakeWebService fake;
    fake.on("GET", "/api/status", FakeReply::ok(json::object{}));
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    // A raw socket is used here so the test controls keep-alive itself, apart from the system
    // client's own pooling.
    socket.connect({asio::ip::make_address("127.0.0.1"), fake.port()});
    const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::string reply;
    // This reads only through the end of the headers. Any body bytes still in the socket are
    // drained by the loop below before the close is seen.
    asio::read_until(socket, asio::dynamic_buffer(reply), "\r\n\r\n");
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    fake.stop();
    // What is left of the reply, then the end: within a bound, never a hang.
    boost::system::error_code ended;
    char byte;
    // Each completed one-byte read arms the next one, until an error stops the chain. That error
    // is where the end of the connection shows up.
    std::function<void()> read_more = [&] {
        socket.async_read_some(asio::buffer(&byte, 1), [&](boost::system::error_code ec, std::size_t) {
            if (ec) ended = ec;
            else read_more();
        });
    };
    read_more();
    // The 30-second bound means a connection that is never closed leaves `ended` unset, and the
    // check below fails instead of hanging.
    io.run_for(std::chrono::seconds(30));
    // Either an orderly close or a reset counts as the server having gone away.
    EXPECT_TRUE(ended == asio::error::eof || ended == asio::error::connection_reset) << ended.message();
}

TEST(FakeScript, RepliesInTurnAndRecords) {
    FakeWebService fake;
    // `load_script` returns an empty string on success and error text otherwise. The headers of a
    // reply may be given as an object or as a list of name/value pairs.
    ASSERT_EQ(fake.load_script(parse_or_die(R"({"routes": [
        {"method": "GET", "path": "/api/status", "replies": [
            {"data": {"system_name": "x"}},
            {"status": 502, "body": "<html>", "headers": {"content-type": "text/html"}}]},
        {"method": "POST", "path": "/api/user/login", "replies": [
            {"json": {"success": true, "data": {"id": 1}}, "headers": [["Set-Cookie", "session=abc"]]}]}]})")),
              "");
    auto client = service::make_system_http_client(service::api_client_options());
    const std::string o = fake.origin();

    auto first = get(*client, o + "/api/status?x=1");
    EXPECT_EQ(first.status, 200);
    // A "data" reply is wrapped in the success envelope with an empty message. A "json" reply, as
    // for login, is sent exactly as written.
    EXPECT_EQ(first.body, R"({"success":true,"message":"","data":{"system_name":"x"}})");
    // Once a route's replies run out, its last reply repeats. That is why both later calls get
    // 502.
    for (int i = 0; i < 2; ++i) {
        auto later = get(*client, o + "/api/status");
        EXPECT_EQ(later.status, 502);
        EXPECT_EQ(later.header("content-type"), "text/html");
    }
    auto login = get(*client, o + "/api/user/login", "POST", R"({"username":"u"})");
    EXPECT_EQ(login.header("set-cookie"), "session=abc");
    // An unmatched path gets 404 but is still recorded. That makes five requests: three for
    // status, one login and this one. The listing request is not among them.
    EXPECT_EQ(get(*client, o + "/nowhere").status, 404);

    auto listed = parse_or_die(get(*client, o + "/__fake/requests").body);
    ASSERT_TRUE(listed.is_array());
    ASSERT_EQ(listed.get_array().size(), 5u);
    // The query is recorded apart from the path and without its '?'.
    EXPECT_EQ(json::string_at(listed.get_array()[0], "query"), "x=1");
    // Index 3 is the login request, whose body is kept verbatim.
    EXPECT_EQ(json::string_at(listed.get_array()[3], "body"), R"({"username":"u"})");

    // This control endpoint empties the record, which `requests()` then confirms. The script
    // endpoint below replaces the routes over HTTP.
    EXPECT_EQ(get(*client, o + "/__fake/clear", "POST").status, 200);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(get(*client, o + "/__fake/script", "POST", R"({"routes": [{"method": "GET", "path": "/a",
        "replies": [{"status": 204, "body": ""}]}]})").status, 200);
    EXPECT_EQ(get(*client, o + "/a").status, 204);
}

TEST(FakeScript, RefusesBrokenScripts) {
    FakeWebService fake;
    const char* broken[] = {
        R"({})",
        R"({"routes": {}})",
        R"({"routes": [{"method": "GET", "replies": []}]})",
        R"({"routes": [{"method": "GET", "path": "/a", "replies": [1]}]})",
        R"({"routes": [{"method": "GET", "path": "/a", "replies": [{"mode": "explode"}]}]})",
        R"({"routes": [{"method": "GET", "path": "/a", "replies": [{"headers": [["only-name"]]}]}]})",
    };
    // Each form is refused with non-empty error text. The causes, in order: no routes; routes not
    // a list; a route with no path; a reply that is not an object; an unknown mode; a header pair
    // missing its value.
    for (const char* text : broken) EXPECT_NE(fake.load_script(parse_or_die(text)), "") << text;
}

}  // namespace
}  // namespace vorn::testing
