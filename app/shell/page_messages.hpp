#pragma once
// The WebView2 page's message channel without any COM: what a message of the
// page asks for, and the JSON messages the host posts back (replies to calls
// and events). The page posts strings; the host posts JSON.
#include "util/json.hpp"

#include <string>
#include <string_view>

namespace vorn::shell {

enum class PageCall {
    ignore,   // not from the application's page, or not a call at all: no answer
    refuse,   // the application's page without the window's token
    unknown,  // a call of a kind the host does not know
    drag,     // a drag region was pressed: move the window
    invoke    // run a command
};

struct PageRequest {
    PageCall call = PageCall::ignore;
    json::value id;  // the call's id, echoed in the reply (null when it has none)
    // The document's own random name, echoed in the reply so that a page drops
    // replies meant for the document before it (empty from a page without one).
    std::string doc;
    std::string command;
    std::string args_json = "{}";
};

// Reads one message of the page: `text` as posted, `source` the address of
// the page that posted it, `window_token` the secret of the start-up script.
PageRequest read_page_message(std::string_view text, std::string_view window_token, std::string_view source);

// {"kind":"reply","doc":..,"id":..,"reply":<envelope>}: the dispatcher's envelope as it came.
std::string reply_message(std::string_view doc, const json::value& id, std::string_view envelope_json);
// {"kind":"reply","doc":..,"id":..,"failure":".."}: a call the host did not run or could not answer.
std::string failure_message(std::string_view doc, const json::value& id, std::string_view failure);
// {"kind":"event","event":..,"payload":<json>}.
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace vorn::shell
