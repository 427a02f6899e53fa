// The page's message channel as the WebView2 host reads and answers it.
#include "shell/page_messages.hpp"

#include "shell/app_config.hpp"

#include <gtest/gtest.h>

namespace vorn::shell {
namespace {

// Most cases send from this page address; one case uses the bare origin, which must be read the
// same way.
const std::string kPage = std::string(kAppOrigin) + "/index.html";

// Each case passes one text and its source to read_page_message with "T" as the window's token,
// then checks every field. The right token from the app origin gives invoke or drag. A wrong,
// missing or non-string token gives refuse but keeps id and doc. A missing or non-string command,
// or an unrecognized kind, gives unknown. A foreign or empty source, or text that is not a JSON
// object, gives ignore with a null id.
TEST(PageMessages, WhatAMessageAsksFor) {
    using enum PageCall;
    struct Case {
        std::string text;
        std::string source;
        PageCall call;
        // Compared through json::write_compact, so the number 7 reads "7", the string k1 reads
        // "\"k1\"", and a missing id reads "null".
        std::string id;  // the echoed id as JSON
        std::string command;
        // Present args come back as compact JSON text, e.g. {"a":[1,"x"]}; absent args, and every
        // refused, unknown or ignored request, read "{}".
        std::string args;
        // Empty by default; a doc that is not a string, such as 5, also reads empty, and the
        // message is still answered.
        std::string doc = "";
    };
    const std::string foreign = "https://elsewhere.test/";
    const Case cases[] = {
        {R"({"token":"T","kind":"invoke","id":7,"command":"get_state","args":{"a":[1,"x"]}})", kPage, invoke, "7",
         "get_state", R"({"a":[1,"x"]})"},
        {R"({"token":"T","kind":"invoke","id":"k1","command":"logout"})", kPage, invoke, R"("k1")", "logout", "{}"},
        {R"({"token":"T","kind":"invoke","id":1,"command":"get_state"})", std::string(kAppOrigin), invoke, "1",
         "get_state", "{}"},
        {R"({"token":"T","kind":"drag"})", kPage, drag, "null", "", "{}"},
        // The document's name comes back with the reply; a page without one still gets answers.
        {R"({"token":"T","doc":"d9","kind":"invoke","id":2,"command":"get_state"})", kPage, invoke, "2", "get_state",
         "{}", "d9"},
        {R"({"token":"T","doc":5,"kind":"invoke","id":2,"command":"get_state"})", kPage, invoke, "2", "get_state",
         "{}", ""},
        {R"({"token":"guess","doc":"d9","kind":"invoke","id":2,"command":"get_state"})", kPage, refuse, "2", "", "{}",
         "d9"},
        // The app's page without the window's token is answered with a refusal.
        {R"({"token":"guess","kind":"invoke","id":3,"command":"get_state"})", kPage, refuse, "3", "", "{}"},
        {R"({"kind":"invoke","id":4,"command":"get_state"})", kPage, refuse, "4", "", "{}"},
        {R"({"token":7,"kind":"invoke","id":5,"command":"get_state"})", kPage, refuse, "5", "", "{}"},
        {R"({"token":"T","kind":"invoke","id":6})", kPage, unknown, "6", "", "{}"},
        {R"({"token":"T","kind":"invoke","id":6,"command":12})", kPage, unknown, "6", "", "{}"},
        {R"({"token":"T","kind":"listen","id":8})", kPage, unknown, "8", "", "{}"},
        // Another origin gets nothing, not even with the right token.
        {R"({"token":"T","kind":"invoke","id":9,"command":"get_state"})", foreign, ignore, "null", "", "{}"},
        {R"({"token":"T","kind":"drag"})", std::string(kAppOrigin) + ".evil/", ignore, "null", "", "{}"},
        {R"({"token":"T","kind":"invoke","id":9,"command":"get_state"})", "", ignore, "null", "", "{}"},
        // Not a call at all.
        {"not json", kPage, ignore, "null", "", "{}"},
        {R"([{"token":"T"}])", kPage, ignore, "null", "", "{}"},
        {R"("text")", kPage, ignore, "null", "", "{}"},
    };
    for (const auto& c : cases) {
        PageRequest request = read_page_message(c.text, "T", c.source);
        EXPECT_EQ(request.call, c.call) << c.text << " from " << c.source;
        EXPECT_EQ(json::write_compact(request.id), c.id) << c.text;
        EXPECT_EQ(request.command, c.command) << c.text;
        EXPECT_EQ(request.args_json, c.args) << c.text;
        EXPECT_EQ(request.doc, c.doc) << c.text;
    }
}

// Both builders write the keys in the order kind, doc, id, then reply or failure. The reply text
// is embedded as it came, so "b" stays before "a" and the Chinese text stays unescaped, while doc
// and string ids are escaped as JSON strings.
TEST(PageMessages, RepliesCarryTheEnvelopeAsItCameAndTheDocumentThatAsked) {
    EXPECT_EQ(reply_message("d1", json::value(7), R"({"ok":true,"value":{"b":1,"a":2}})"),
              R"({"kind":"reply","doc":"d1","id":7,"reply":{"ok":true,"value":{"b":1,"a":2}}})");
    EXPECT_EQ(reply_message("", json::value("k1"), R"({"ok":false,"error":{"code":"io","message":"写不进去"}})"),
              R"({"kind":"reply","doc":"","id":"k1","reply":{"ok":false,"error":{"code":"io","message":"写不进去"}}})");
    // A null id is written as null, so a reply can still be built for a message that had no usable
    // id.
    EXPECT_EQ(reply_message("a\"b", json::value(nullptr), R"({"ok":false,"rejected":"缺少参数"})"),
              R"({"kind":"reply","doc":"a\"b","id":null,"reply":{"ok":false,"rejected":"缺少参数"}})");
    EXPECT_EQ(failure_message("d1", json::value(11), "refused"),
              R"({"kind":"reply","doc":"d1","id":11,"failure":"refused"})");
    EXPECT_EQ(failure_message("", json::value("a\"b"), "unknown call"),
              R"({"kind":"reply","doc":"","id":"a\"b","failure":"unknown call"})");
    // A name the page chose stays one JSON value however it is spelled.
    EXPECT_TRUE(json::parse(reply_message("\n\u2028}", json::value(1), "{}")));
}

// The keys come out in the order kind, event, payload, and the payload text goes in unchanged. An
// empty payload becomes null, and the event name is escaped like any JSON string.
TEST(PageMessages, EventsNameTheEventAndCarryThePayload) {
    EXPECT_EQ(event_message("state-changed", R"({"loggedIn":false})"),
              R"({"kind":"event","event":"state-changed","payload":{"loggedIn":false}})");
    EXPECT_EQ(event_message("download-progress", R"({"received":1,"total":null})"),
              R"({"kind":"event","event":"download-progress","payload":{"received":1,"total":null}})");
    EXPECT_EQ(event_message("x\"y", ""), R"({"kind":"event","event":"x\"y","payload":null})");
    // Whatever it carries, it stays one JSON value the page can parse.
    EXPECT_TRUE(json::parse(event_message("update-progress", R"({"phase":"下载中"})")));
}

}  // namespace
}  // namespace vorn::shell
