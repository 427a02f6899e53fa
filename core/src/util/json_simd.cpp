#include "util/json_simd.hpp"

#include <boost/json/value_stack.hpp>
#include <simdjson.h>

#include <cmath>

namespace vorn::json::detail {
namespace {

constexpr std::size_t kLargestFastText = 4 * 1024 * 1024;


class Rebuilder {
public:
    Rebuilder(const ParseOptions& options, boost::json::storage_ptr storage)
        : max_depth_(options.max_depth), reject_duplicates_(options.reject_duplicate_keys), storage_(std::move(storage)) {}

    bool duplicate = false;

    // False when the document is declined (or a duplicate key was found).
    bool build(simdjson::dom::element element, value& out, std::size_t depth) {
        using Type = simdjson::dom::element_type;
        switch (element.type()) {
        case Type::OBJECT: {
            if (depth >= max_depth_) return false;
            auto members = element.get_object().value_unsafe();
            object result(storage_);
            result.reserve(members.size());
            for (auto [key, member] : members) {
                value child(storage_);
                if (!build(member, child, depth + 1)) return false;
                // The ordinary parser keeps the last value of a repeated key
                // in the place of the first.
                auto [it, inserted] = result.insert_or_assign(key, std::move(child));
                if (!inserted && reject_duplicates_) {
                    duplicate = true;
                    return false;
                }
            }
            out = std::move(result);
            return true;
        }
        case Type::ARRAY: {
            if (depth >= max_depth_) return false;
            auto elements = element.get_array().value_unsafe();
            array result(storage_);
            result.reserve(elements.size());
            for (auto item : elements) {
                result.emplace_back(nullptr);
                if (!build(item, result.back(), depth + 1)) return false;
            }
            out = std::move(result);
            return true;
        }
        case Type::STRING: out = string(element.get_string().value_unsafe(), storage_); return true;
        case Type::INT64: out = value(element.get_int64().value_unsafe(), storage_); return true;
        case Type::UINT64: out = value(element.get_uint64().value_unsafe(), storage_); return true;
        case Type::DOUBLE: {
            double d = element.get_double().value_unsafe();
            if (!std::isfinite(d)) return false;
            out = value(d, storage_);
            return true;
        }
        case Type::BOOL: out = value(element.get_bool().value_unsafe(), storage_); return true;
        case Type::NULL_VALUE: out = value(nullptr, storage_); return true;
        }
        return false;
    }

private:
    std::size_t max_depth_;
    bool reject_duplicates_;
    boost::json::storage_ptr storage_;
};

// Builds through Boost.JSON's own value stack, as its parser does: each
// container is made once at its final size, and a repeated key keeps its last
// value in the place of the first, exactly as the ordinary parser has it.
class StackBuilder {
public:
    StackBuilder(std::size_t max_depth, boost::json::storage_ptr storage) : max_depth_(max_depth) {
        stack_.reset(std::move(storage));
    }

    bool push(simdjson::dom::element element, std::size_t depth) {
        using Type = simdjson::dom::element_type;
        switch (element.type()) {
        case Type::OBJECT: {
            if (depth >= max_depth_) return false;
            auto members = element.get_object().value_unsafe();
            std::size_t count = 0;
            for (auto [key, member] : members) {
                stack_.push_key(key);
                if (!push(member, depth + 1)) return false;
                ++count;
            }
            stack_.push_object(count);
            return true;
        }
        case Type::ARRAY: {
            if (depth >= max_depth_) return false;
            auto elements = element.get_array().value_unsafe();
            std::size_t count = 0;
            for (auto item : elements) {
                if (!push(item, depth + 1)) return false;
                ++count;
            }
            stack_.push_array(count);
            return true;
        }
        case Type::STRING: stack_.push_string(element.get_string().value_unsafe()); return true;
        case Type::INT64: stack_.push_int64(element.get_int64().value_unsafe()); return true;
        case Type::UINT64: stack_.push_uint64(element.get_uint64().value_unsafe()); return true;
        case Type::DOUBLE: {
            double d = element.get_double().value_unsafe();
            if (!std::isfinite(d)) return false;
            stack_.push_double(d);
            return true;
        }
        case Type::BOOL: stack_.push_bool(element.get_bool().value_unsafe()); return true;
        case Type::NULL_VALUE: stack_.push_null(); return true;
        }
        return false;
    }

    value release() { return stack_.release(); }

private:
    std::size_t max_depth_;
    boost::json::value_stack stack_;
};

}  // namespace

SimdParse parse_with_simdjson(std::string_view text, const ParseOptions& options, boost::json::storage_ptr storage) {
    SimdParse result;
    if (options.allow_comments || options.allow_trailing_commas || text.size() > kLargestFastText ||
        text.size() < kSmallestSimdText)
        return result;
    // A parser per call: its buffers fit this text and go with it, so no
    // thread keeps megabytes around after one large request.
    simdjson::dom::parser parser;
    auto document = parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true);
    if (document.error()) return result;
    if (!options.reject_duplicate_keys) {
        StackBuilder builder(options.max_depth, std::move(storage));
        if (!builder.push(document.value_unsafe(), 0)) return result;
        result.outcome = SimdParse::Outcome::parsed;
        result.parsed = builder.release();
        return result;
    }
    // Built in the caller's storage from the top down, so no level is copied
    // over from another memory resource.
    value built(storage);
    Rebuilder rebuilder(options, std::move(storage));
    if (!rebuilder.build(document.value_unsafe(), built, 0)) {
        if (rebuilder.duplicate) result.outcome = SimdParse::Outcome::duplicate_key;
        return result;
    }
    result.outcome = SimdParse::Outcome::parsed;
    result.parsed = std::move(built);
    return result;
}

}  // namespace vorn::json::detail
