#pragma once
// A small TOML text editor: toml++ reads the document, and edits are splices of
// the text at the parser's source regions followed by a fresh parse, so every
// line an edit does not touch stays byte for byte as it was (comments, spacing,
// key order, quoting).
#include "service/app_error.hpp"

#include <toml++/toml.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::codex_config {

using KeyPath = std::vector<std::string>;

// TOML source text for new values and keys.
std::string toml_basic_string(std::string_view value);  // a "..." string with escapes
std::string toml_key(std::string_view key);              // bare when possible, else quoted

// The reader's description of why a text is not TOML, with its position, trimmed.
std::string toml_error_text(const toml::parse_error& error);

class TomlDocument {
public:
    // Parses a text; the error is the reader's trimmed description.
    static Expected<TomlDocument, std::string> parse(std::string text);

    const std::string& text() const { return text_; }
    const toml::table& root() const { return *root_; }

    // Sets a top-level key. A plain value (string, number, array, inline table...)
    // is replaced in its place, so the spacing and the comment around it stay; a
    // table or array of tables under the key is removed and the key added anew; a
    // missing key is added after the other top-level keys.
    Result<> set_root(std::string_view key, std::string_view value_source);

    // Removes a top-level key that holds a plain value, with its line (a comment
    // on that line goes with it; comments on other lines stay). False when absent.
    Result<bool> remove_root(std::string_view key);

    // Replaces the plain value at a path (through any kind of table) in place.
    // False when the path holds no plain value.
    Result<bool> replace_value(const KeyPath& path, std::string_view value_source);

    // Removes the key-value at a path: its own line(s) in standard and dotted
    // tables, or the entry with its comma inside an inline table. False when absent.
    Result<bool> remove_key(const KeyPath& path);

    // Sets `key` inside the table at `table_path`: a plain value is replaced in
    // place; a new key goes after the last key of a section, or before the
    // closing brace of an inline table. False when no such table exists, or
    // when it is written only through its sub-sections or dotted keys.
    Result<bool> set_in_table(const KeyPath& table_path, std::string_view key, std::string_view value_source);

    // Removes whatever a path holds: a plain value as remove_key does, a table
    // with every section header and dotted line that defines it. False when absent.
    Result<bool> remove_table(const KeyPath& path);

    // Replaces a table that has a section header of its own by a new section with
    // these entries, where its first header stood. False when it has no header.
    Result<bool> rewrite_section(const KeyPath& path, const std::vector<std::pair<std::string, std::string>>& entries);

    // Adds a dotted key line "a.b = value" after the other top-level keys, for a
    // table that is written through dotted keys of the root.
    Result<> add_root_dotted(const KeyPath& path, std::string_view value_source);

    // True when the table at the path exists and is defined only through dotted
    // keys (no section header and no inline value of its own).
    bool is_dotted_table(const KeyPath& path) const;

    // Appends a new section "[a.b]" with its entries (key, value source) at the end.
    Result<> append_table(const KeyPath& table_path,
                          const std::vector<std::pair<std::string, std::string>>& entries);

    // Byte range [begin, end) of a node's source region in text().
    std::pair<std::size_t, std::size_t> byte_range(const toml::node& node) const;
    std::size_t offset_of(const toml::source_position& pos) const;

private:
    TomlDocument() = default;
    Result<> splice(std::vector<std::pair<std::size_t, std::size_t>> ranges, std::size_t insert_at,
                    std::string_view insertion);
    std::size_t line_start(std::size_t offset) const;
    std::size_t line_end_after(std::size_t offset) const;  // just past the '\n' of offset's line
    std::size_t root_section_end() const;
    std::size_t root_insert_point() const;
    std::vector<std::size_t> header_line_starts() const;
    void collect_leaves(const toml::node& node, std::vector<const toml::node*>& out) const;
    void collect_headers(const toml::node& node, std::vector<std::size_t>& out) const;
    bool is_plain_entry(const toml::key& key, const toml::node& value) const;
    const toml::node* node_at(const KeyPath& path, const toml::table** parent) const;
    std::vector<std::pair<std::size_t, std::size_t>> table_ranges(const toml::node& node) const;

    std::string text_;
    std::shared_ptr<toml::table> root_;
    std::vector<std::size_t> line_starts_;
};

// Follows a key path through standard, dotted and inline tables (never arrays)
// to a string; anything else at that place, or a missing step, gives none.
std::optional<std::string> toml_str_at(const toml::table& root, const KeyPath& path);

// Sets a top-level key of a document (see TomlDocument::set_root).
Result<> set_toml_item(TomlDocument& doc, std::string_view key, std::string_view value_source);

}  // namespace vorn::codex_config
