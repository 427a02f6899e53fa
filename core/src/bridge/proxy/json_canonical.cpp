/*
 * Writes JSON as compact text with object members sorted by key, compares values without regard to
 * member order, and bounds nesting. write_at and write_object recurse together, raising depth at
 * each container and writing null past kMaxWalkDepth; equal_at uses the same bound.
 * nesting_exceeds uses an explicit stack, so it can check values of any depth before they reach
 * the recursive walks. parse_bounded applies kMaxRequestDepth at parse time.
 */
#include "bridge/proxy/json_canonical.hpp"

#include "util/encoding.hpp"

#include <algorithm>
#include <vector>

namespace vorn::bridge {
namespace {

using Member = json::object::value_type;

// Needs strictly rising keys, so a repeated key also sends the object down the sorting path.
bool keys_in_order(const json::object& object) {
    const Member* previous = nullptr;
    for (const auto& member : object) {
        if (previous && !(previous->key() < member.key())) return false;
        previous = &member;
    }
    return true;
}

void write_at(const json::value& value, std::string& out, std::size_t depth);

void write_member(const Member& member, bool first, std::string& out, std::size_t depth) {
    if (!first) out += ',';
    json::append_quoted(out, member.key());
    out += ':';
    write_at(member.value(), out, depth);
}

void write_object(const json::object& object, std::string& out, std::size_t depth) {
    out += '{';
    // Objects that are already sorted, or have at most one member, are written straight through
    // without building the pointer vector.
    if (object.size() <= 1 || keys_in_order(object)) {
        bool first = true;
        for (const auto& member : object) {
            write_member(member, first, out, depth);
            first = false;
        }
    } else {
        // Sorts pointers to the members rather than the members themselves, leaving the object
        // unchanged.
        std::vector<const Member*> members;
        members.reserve(object.size());
        for (const auto& member : object) members.push_back(&member);
        std::sort(members.begin(), members.end(), [](const Member* a, const Member* b) { return a->key() < b->key(); });
        bool first = true;
        for (const Member* member : members) {
            write_member(*member, first, out, depth);
            first = false;
        }
    }
    out += '}';
}

void write_at(const json::value& value, std::string& out, std::size_t depth) {
    if (depth > kMaxWalkDepth) {
        // Unreachable for parsed input (see kMaxWalkDepth); keeps the writer total.
        out += "null";
        return;
    }
    switch (value.kind()) {
    case json::kind::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value.get_array()) {
            if (!first) out += ',';
            first = false;
            write_at(element, out, depth + 1);
        }
        out += ']';
        return;
    }
    // Depth counts containers: the root is written at 0, and its direct members and elements at 1.
    case json::kind::object: write_object(value.get_object(), out, depth + 1); return;
    default: json::append_compact(out, value); return;
    }
}

bool equal_at(const json::value& a, const json::value& b, std::size_t depth) {
    if (depth > kMaxWalkDepth) return false;
    if (a.is_array() && b.is_array()) {
        const auto& x = a.get_array();
        const auto& y = b.get_array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!equal_at(x[i], y[i], depth + 1)) return false;
        return true;
    }
    if (a.is_object() && b.is_object()) {
        const auto& x = a.get_object();
        const auto& y = b.get_object();
        // With equal sizes, finding every key of x in y with an equal value means the member sets
        // match, whatever their order.
        if (x.size() != y.size()) return false;
        for (const auto& member : x) {
            const json::value* other = json::find(y, member.key());
            if (!other || !equal_at(member.value(), *other, depth + 1)) return false;
        }
        return true;
    }
    // A container never equals a scalar or a container of the other kind.
    if (a.is_array() || a.is_object() || b.is_array() || b.is_object()) return false;
    return a == b;  // scalars: Boost compares integers across signedness
}

}  // namespace

void write_canonical_json(const json::value& value, std::string& out) { write_at(value, out, 0); }

std::string canonical_json(const json::value& value) {
    std::string out;
    out.reserve(128);
    write_canonical_json(value, out);
    return out;
}

std::string short_hash_hex(std::string_view text) { return encoding::sha256_hex(text).substr(0, 16); }

bool nesting_exceeds(const json::value& value, std::size_t max_depth) {
    struct Pending {
        const json::value* value;
        std::size_t depth;
    };
    // Only containers go on the stack, so a scalar root returns false at once. Example: [[1]] with
    // max_depth 1 pops the outer array at depth 0 (one level, allowed), then the inner one at
    // depth 1 needs two levels and returns true.
    std::vector<Pending> stack{{&value, 0}};
    while (!stack.empty()) {
        Pending item = stack.back();
        stack.pop_back();
        if (item.value->is_array()) {
            if (item.depth + 1 > max_depth) return true;
            for (const auto& element : item.value->get_array())
                if (element.is_array() || element.is_object()) stack.push_back({&element, item.depth + 1});
        } else if (item.value->is_object()) {
            if (item.depth + 1 > max_depth) return true;
            for (const auto& member : item.value->get_object())
                if (member.value().is_array() || member.value().is_object())
                    stack.push_back({&member.value(), item.depth + 1});
        }
    }
    return false;
}

bool json_equal(const json::value& a, const json::value& b) { return equal_at(a, b, 0); }

json::ParseResult parse_bounded(std::string_view text) {
    json::ParseOptions options;
    options.max_depth = kMaxRequestDepth;
    return json::parse(text, options);
}

}  // namespace vorn::bridge
