// Which connections the descriptor recovery gives up: those without a
// request first, then those held up by their callers, the longest stalled
// first, by their last progress rather than by when their wait began.
#include "bridge/mod/connection_registry.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vorn::bridge {
namespace {

using namespace std::chrono_literals;
using On = ConnectionWait::On;

struct Registered {
    std::string name;
    std::shared_ptr<ConnectionWait> wait = std::make_shared<ConnectionWait>();
};

TEST(ConnectionRegistry, GivesUpTheLongestStalledFirst) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, On>> waits;  // in the order their waits begin
        std::vector<const char*> progressed;            // then these make progress, in order
        std::size_t count;
        std::vector<std::string> given_up;
    };
    const Case cases[] = {
        {"by the start of the wait", {{"a", On::caller}, {"b", On::caller}, {"c", On::caller}}, {}, 2, {"a", "b"}},
        {"a caller that keeps taking is not stalled",
         {{"a", On::caller}, {"b", On::caller}, {"c", On::caller}},
         {"a"},
         2,
         {"b", "c"}},
        {"no request goes before any caller",
         {{"a", On::caller}, {"b", On::request}, {"c", On::nothing}},
         {"b"},
         2,
         {"b", "a"}},
        {"a working connection is never given up", {{"a", On::nothing}, {"b", On::caller}}, {}, 2, {"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRegistry registry;
        boost::asio::io_context io;
        std::vector<std::string> closed;
        std::vector<Registered> connections;
        for (const auto& [name, on] : c.waits) {
            Registered r{name};
            r.wait->set(on);
            registry.add(io.get_executor(), r.wait, [&closed, name = r.name] { closed.push_back(name); });
            connections.push_back(r);
            std::this_thread::sleep_for(2ms);
        }
        for (const auto* name : c.progressed) {
            for (auto& r : connections) {
                if (r.name == name) r.wait->progressed();
            }
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(registry.close_most_stalled(c.count), c.given_up.size());
        io.run();
        EXPECT_EQ(closed, c.given_up);
    }
}

}  // namespace
}  // namespace vorn::bridge
