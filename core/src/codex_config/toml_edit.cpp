/*
 * Implements TomlDocument, which keeps the original text together with a toml++ tree parsed from
 * it, plus helpers that build TOML source for keys and strings. Each edit turns the parser's
 * line/column positions into byte offsets and picks ranges to cut and one point to insert at. It
 * then calls splice, which rebuilds the text and reparses it. The document is replaced only when
 * the new text parses, so text_, root_ and line_starts_ describe one text. Positions are
 * recomputed after every splice, so multi-step edits such as removing a top-level table edit once,
 * then look up the key again in the fresh tree.
 */
#include "codex_config/toml_edit.hpp"

#include "util/utf8.hpp"

#include <algorithm>
#include <sstream>

namespace vorn::codex_config {
namespace {

constexpr std::string_view kEditBroke = "生成的配置没有通过校验，已放弃写入。";

// Strictly earlier by line, then by column; equal positions are not "before".
bool before(const toml::source_position& a, const toml::source_position& b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// An array counts as header array ([[x]]) only when it is non-empty and every element is a
// non-inline table. An empty array, or one holding a scalar or inline table, is a plain value.
bool is_header_array(const toml::array& array) {
    if (array.empty()) return false;
    return std::all_of(array.begin(), array.end(), [](const toml::node& n) {
        const auto* t = n.as_table();
        return t && !t->is_inline();
    });
}

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// Sorts, then joins ranges that overlap or touch: {(5,9),(0,3),(3,4)} becomes {(0,4),(5,9)}.
Ranges merge(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end());
    Ranges merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, r.second);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

}  // namespace

std::string toml_basic_string(std::string_view value) {
    std::string out = "\"";
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static constexpr char digits[] = "0123456789ABCDEF";
                    out += "\\u00";
                    out.push_back(digits[c >> 4]);
                    out.push_back(digits[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string toml_key(std::string_view key) {
    // An empty key or any byte outside A-Z, a-z, 0-9, '_' and '-' forces quoting: model stays
    // bare, while a.b becomes "a.b".
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
    return bare ? std::string(key) : toml_basic_string(key);
}

std::string toml_error_text(const toml::parse_error& error) {
    std::ostringstream out;
    out << error;
    return std::string(utf8::trim(out.str()));
}

// On a parse error only the message returns. On success line_starts_ holds 0 and the offset after
// each '\n', so "a=1\nb=2\n" gives {0, 4, 8}.
Expected<TomlDocument, std::string> TomlDocument::parse(std::string text) {
    TomlDocument doc;
    try {
        doc.root_ = std::make_shared<toml::table>(toml::parse(text));
    } catch (const toml::parse_error& e) {
        return unexpected(toml_error_text(e));
    }
    doc.text_ = std::move(text);
    doc.line_starts_.push_back(0);
    for (std::size_t i = 0; i < doc.text_.size(); ++i) {
        if (doc.text_[i] == '\n') doc.line_starts_.push_back(i + 1);
    }
    return doc;
}

std::size_t TomlDocument::offset_of(const toml::source_position& pos) const {
    if (pos.line == 0) return 0;
    const std::size_t line = pos.line - 1;
    if (line >= line_starts_.size()) return text_.size();
    std::size_t at = line_starts_[line];
    for (std::size_t col = 1; col < pos.column && at < text_.size() && text_[at] != '\n'; ++col) {
        utf8::next(text_, at);
    }
    return at;
}

std::pair<std::size_t, std::size_t> TomlDocument::byte_range(const toml::node& node) const {
    const auto& src = node.source();
    return {offset_of(src.begin), offset_of(src.end)};
}

std::size_t TomlDocument::line_start(std::size_t offset) const {
    // line_starts_ begins with 0, so for any offset the upper bound lies past the first element
    // and it - 1 is the last line start not greater than offset.
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    return *(it - 1);
}

std::size_t TomlDocument::line_end_after(std::size_t offset) const {
    const std::size_t nl = text_.find('\n', offset);
    // Just past the newline that ends offset's line, or the text size when the last line has no
    // '\n'.
    return nl == std::string::npos ? text_.size() : nl + 1;
}

// Collects the line start of each [header] line: non-root, non-inline tables whose region begins
// with '['. Dotted tables begin elsewhere and add nothing, though their children are still
// visited. Header arrays are entered so each [[...]] element adds its own line.
void TomlDocument::collect_headers(const toml::node& node, std::vector<std::size_t>& out) const {
    if (const auto* table = node.as_table()) {
        if (table->is_inline()) return;
        if (table != root_.get()) {
            const std::size_t at = offset_of(table->source().begin);
            if (at < text_.size() && text_[at] == '[') out.push_back(line_start(at));
        }
        for (const auto& [key, child] : *table) collect_headers(child, out);
    } else if (const auto* array = node.as_array()) {
        if (!is_header_array(*array)) return;
        for (const auto& child : *array) collect_headers(child, out);
    }
}

// Sorted and deduplicated so callers can find the header after a position with upper_bound.
std::vector<std::size_t> TomlDocument::header_line_starts() const {
    std::vector<std::size_t> starts;
    collect_headers(*root_, starts);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

// Anything that is not a standard table or a header array is a leaf: scalars, plain arrays and
// inline tables each count as one written value.
void TomlDocument::collect_leaves(const toml::node& node, std::vector<const toml::node*>& out) const {
    if (const auto* table = node.as_table(); table && !table->is_inline()) {
        for (const auto& [key, child] : *table) collect_leaves(child, out);
    } else if (const auto* array = node.as_array(); array && is_header_array(*array)) {
        for (const auto& child : *array) collect_leaves(child, out);
    } else {
        out.push_back(&node);
    }
}

std::size_t TomlDocument::root_section_end() const {
    const auto headers = header_line_starts();
    // The root's own keys end at the first header line, or run to the end of a text without
    // headers.
    return headers.empty() ? text_.size() : headers.front();
}

std::size_t TomlDocument::root_insert_point() const {
    const std::size_t section_end = root_section_end();
    std::vector<const toml::node*> leaves;
    collect_leaves(*root_, leaves);
    std::optional<std::size_t> last_end;
    for (const auto* leaf : leaves) {
        const auto [begin, end] = byte_range(*leaf);
        // Only leaves beginning before the first header belong to the root section; the insert
        // point is the line after the furthest one.
        if (begin < section_end) last_end = std::max(last_end.value_or(0), end);
    }
    if (last_end) return line_end_after(*last_end);
    if (section_end == text_.size()) return text_.size();
    // No top-level keys yet: go in front of the comment lines that introduce the first section.
    std::size_t at = section_end;
    while (at > 0) {
        const std::size_t prev = line_start(at - 1);
        const std::string_view line(text_.data() + prev, at - prev);
        const auto trimmed = utf8::trim(line);
        // Walks up over consecutive '#' lines; a blank or other line stops it, so a comment block
        // set apart by a blank line stays above the new key.
        if (trimmed.empty() || trimmed.front() != '#') break;
        at = prev;
    }
    return at;
}

bool TomlDocument::is_plain_entry(const toml::key& key, const toml::node& value) const {
    return before(key.source().begin, value.source().begin);
}

// Copies text_ while skipping each merged range. The insertion goes in front of the first range
// starting at or after insert_at, or after the last cut otherwise.
Result<> TomlDocument::splice(Ranges ranges, std::size_t insert_at, std::string_view insertion) {
    ranges = merge(std::move(ranges));
    std::string out;
    out.reserve(text_.size() + insertion.size());
    std::size_t at = 0;
    bool inserted = insertion.empty();
    for (const auto& [begin, end] : ranges) {
        if (!inserted && insert_at <= begin) {
            out.append(text_, at, insert_at - at);
            out.append(insertion);
            at = insert_at;
            inserted = true;
        }
        out.append(text_, at, begin - at);
        at = end;
    }
    if (!inserted) {
        // When insert_at lies before the end of the last cut, the insertion lands right after that
        // cut.
        const std::size_t pos = std::max(insert_at, at);
        out.append(text_, at, pos - at);
        out.append(insertion);
        at = pos;
    }
    out.append(text_, at, std::string::npos);
    auto reparsed = TomlDocument::parse(std::move(out));
    // If the spliced text does not parse, the document keeps its old text and tree and
    // config_invalid is returned.
    if (!reparsed) return fail("config_invalid", kEditBroke);
    *this = std::move(*reparsed);
    return {};
}

Result<> TomlDocument::set_root(std::string_view key, std::string_view value_source) {
    Ranges removed;
    if (auto it = root_->find(key); it != root_->end()) {
        // A plain entry has only its value span swapped: in model = "a" # note, just "a" changes.
        if (is_plain_entry(it->first, it->second)) {
            const auto [begin, end] = byte_range(it->second);
            return splice({{begin, end}}, begin, value_source);
        }
        // A table under this key: every section and dotted line that defines it goes.
        const auto headers = header_line_starts();
        // Each header of the table cuts from its line up to the next header line in the file, or
        // to the end.
        std::vector<std::size_t> own;
        collect_headers(it->second, own);
        for (const std::size_t h : own) {
            auto next = std::upper_bound(headers.begin(), headers.end(), h);
            removed.emplace_back(h, next == headers.end() ? text_.size() : *next);
        }
        const std::size_t section_end = root_section_end();
        std::vector<const toml::node*> leaves;
        collect_leaves(it->second, leaves);
        for (const auto* leaf : leaves) {
            const auto [begin, end] = byte_range(*leaf);
            // Dotted lines such as t.x = 1 among the root keys are cut whole, from line start to
            // past their newline.
            if (begin < section_end) removed.emplace_back(line_start(begin), line_end_after(end));
        }
    }
    // Insert where the key would go once the old table is gone.
    std::size_t insert_at = root_insert_point();
    // An insert point inside a removed range would vanish with it, so it moves to that range's
    // start. This happens, for example, when the last root key is a dotted line of the removed
    // table.
    for (const auto& [begin, end] : merge(removed)) {
        if (insert_at > begin && insert_at < end) insert_at = begin;
    }
    std::string line;
    // A text without a final newline gets one first, so the new key starts its own line.
    if (insert_at == text_.size() && !text_.empty() && text_.back() != '\n') line += '\n';
    line += toml_key(key);
    line += " = ";
    line += value_source;
    line += '\n';
    return splice(std::move(removed), insert_at, line);
}

// Goes through remove_key, so a top-level table is removed as well, not only plain values.
Result<bool> TomlDocument::remove_root(std::string_view key) { return remove_key({std::string(key)}); }

Result<bool> TomlDocument::replace_value(const KeyPath& path, std::string_view value_source) {
    if (path.empty()) return false;
    const toml::table* parent = root_.get();
    // Every step must be a table of any kind; an array or value on the way gives false.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const auto* child = parent->get(path[i]);
        parent = child ? child->as_table() : nullptr;
        if (!parent) return false;
    }
    auto it = parent->find(path.back());
    // A table under the last key gives false, with nothing edited.
    if (it == parent->end() || !is_plain_entry(it->first, it->second)) return false;
    const auto [begin, end] = byte_range(it->second);
    auto done = splice({{begin, end}}, begin, value_source);
    if (!done) return fail(done.error());
    return true;
}

Result<bool> TomlDocument::remove_key(const KeyPath& path) {
    if (path.empty()) return false;
    const toml::table* parent = root_.get();
    bool inside_inline = false;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const auto* child = parent->get(path[i]);
        parent = child ? child->as_table() : nullptr;
        if (!parent) return false;
        // Records whether any table on the path is inline, which rules out line-wise removal
        // below.
        inside_inline = inside_inline || parent->is_inline();
    }
    auto it = parent->find(path.back());
    if (it == parent->end()) return false;
    const toml::key& key = it->first;
    const toml::node& value = it->second;
    if (!is_plain_entry(key, value)) {
        if (path.size() == 1) {
            // A top-level table: drop every definition of it.
            auto done = set_root(path.back(), "{}");
            if (!done) return fail(done.error());
            auto dropped = remove_key(path);
            if (!dropped) return fail(dropped.error());
            return true;
        }
        return fail("unsupported", "只能删除单个取值。");
    }
    const std::size_t key_begin = offset_of(key.source().begin);
    const std::size_t value_end = byte_range(value).second;
    Result<> done;
    if (parent->is_inline()) {
        std::size_t begin = key_begin;
        std::size_t end = value_end;
        std::size_t after = end;
        while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t')) ++after;
        // A comma after the entry goes with it, along with the blanks after it; for the last entry
        // the comma before it goes instead. From { a = 1, b = 2 }, removing b cuts ", b = 2" and
        // removing a cuts "a = 1, ".
        if (after < text_.size() && text_[after] == ',') {
            ++after;
            while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t')) ++after;
            end = after;
        } else {
            std::size_t back = begin;
            while (back > 0 && (text_[back - 1] == ' ' || text_[back - 1] == '\t')) --back;
            if (back > 0 && text_[back - 1] == ',') begin = back - 1;
        }
        done = splice({{begin, end}}, begin, "");
    } else if (inside_inline) {
        return fail("unsupported", "只能删除单个取值。");
    } else {
        // In standard and dotted tables the whole line goes, including any comment on it.
        const std::size_t begin = line_start(offset_of(value.source().begin));
        done = splice({{begin, line_end_after(value_end)}}, begin, "");
    }
    if (!done) return fail(done.error());
    return true;
}

Result<bool> TomlDocument::set_in_table(const KeyPath& table_path, std::string_view key,
                                        std::string_view value_source) {
    const toml::table* table = root_.get();
    for (const auto& step : table_path) {
        const auto* child = table->get(step);
        table = child ? child->as_table() : nullptr;
        if (!table) return false;
    }
    // An empty table_path reaches the root, which set_root handles.
    if (table == root_.get()) {
        auto done = set_root(key, value_source);
        if (!done) return fail(done.error());
        return true;
    }
    // An existing key is replaced in place; replace_value gives false if it holds a table.
    if (auto it = table->find(key); it != table->end()) {
        KeyPath path = table_path;
        path.emplace_back(key);
        return replace_value(path, value_source);
    }
    const std::string entry = toml_key(key) + " = " + std::string(value_source);
    const auto [begin, end] = byte_range(*table);
    if (table->is_inline()) {
        // Just before the closing brace, after the last entry.
        std::size_t close = end;
        while (close > begin && text_[close - 1] != '}') --close;
        // No closing brace in the table's region gives false.
        if (close == begin) return false;
        --close;
        std::size_t last = close;
        while (last > begin && (text_[last - 1] == ' ' || text_[last - 1] == '\t')) --last;
        // With only blanks after '{', they are replaced by " c = 2 ", giving { c = 2 }. Otherwise
        // ", c = 2" goes after the last entry, so { a = 1 } becomes { a = 1, c = 2 }.
        Result<> done = text_[last - 1] == '{' ? splice({{last, close}}, last, " " + entry + " ")
                                               : splice({}, last, ", " + entry);
        if (!done) return fail(done.error());
        return true;
    }
    if (begin >= text_.size() || text_[begin] != '[') return false;  // dotted: no header of its own
    for (const auto& [child_key, child] : *table) {
        // A table that only exists through a sub-section borrows that section's header.
        if ((child.is_table() || child.is_array()) && offset_of(child.source().begin) == begin) return false;
    }
    // After the last key of this section, else right below its header.
    std::size_t insert_at = line_end_after(begin);
    // The section ends at the first header line after this table's header.
    const auto headers = header_line_starts();
    auto next = std::upper_bound(headers.begin(), headers.end(), line_start(begin));
    const std::size_t section_end = next == headers.end() ? text_.size() : *next;
    std::vector<const toml::node*> leaves;
    collect_leaves(*table, leaves);
    for (const auto* leaf : leaves) {
        const auto [leaf_begin, leaf_end] = byte_range(*leaf);
        // Only leaves after the header and before the next one count. The new line goes after the
        // furthest of them; because line_end_after takes the leaf's end, a multi-line array is
        // passed as a whole.
        if (leaf_begin > begin && leaf_begin < section_end) insert_at = std::max(insert_at, line_end_after(leaf_end));
    }
    std::string line;
    if (insert_at == text_.size() && !text_.empty() && text_.back() != '\n') line += '\n';
    line += entry + "\n";
    auto done = splice({}, insert_at, line);
    if (!done) return fail(done.error());
    return true;
}

// Walks all but the last key through tables, optionally reports the parent, and returns the last
// key's node; an empty or broken path gives nullptr.
const toml::node* TomlDocument::node_at(const KeyPath& path, const toml::table** parent) const {
    if (path.empty()) return nullptr;
    const toml::table* table = root_.get();
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const auto* child = table->get(path[i]);
        table = child ? child->as_table() : nullptr;
        if (!table) return nullptr;
    }
    if (parent) *parent = table;
    return table->get(path.back());
}

std::vector<std::pair<std::size_t, std::size_t>> TomlDocument::table_ranges(const toml::node& node) const {
    // Every section of the table (and of its sub-tables) runs to the next header;
    // dotted lines outside those sections go one by one.
    Ranges removed;
    const auto headers = header_line_starts();
    std::vector<std::size_t> own;
    collect_headers(node, own);
    for (const std::size_t h : own) {
        auto next = std::upper_bound(headers.begin(), headers.end(), h);
        removed.emplace_back(h, next == headers.end() ? text_.size() : *next);
    }
    // Leaves inside these sections are already covered; only leaves outside them, such as dotted
    // lines among the root keys, add whole-line ranges.
    const Ranges sections = merge(removed);
    std::vector<const toml::node*> leaves;
    collect_leaves(node, leaves);
    for (const auto* leaf : leaves) {
        const auto [begin, end] = byte_range(*leaf);
        const bool in_section = std::any_of(sections.begin(), sections.end(), [&](const auto& r) {
            return begin >= r.first && begin < r.second;
        });
        if (!in_section) removed.emplace_back(line_start(begin), line_end_after(end));
    }
    return merge(removed);
}

Result<bool> TomlDocument::remove_table(const KeyPath& path) {
    const toml::table* parent = nullptr;
    const toml::node* node = node_at(path, &parent);
    if (!node) return false;
    const auto it = parent->find(path.back());
    const bool standard_table = node->is_table() && !node->as_table()->is_inline();
    const bool header_array = node->is_array() && is_header_array(*node->as_array());
    // Inline tables, plain arrays and scalars go through remove_key; only standard tables and
    // header arrays are cut by ranges.
    if ((!standard_table && !header_array) || is_plain_entry(it->first, it->second)) return remove_key(path);
    Ranges removed = table_ranges(*node);
    if (removed.empty()) return false;
    // Insert point 0 with an empty insertion: the splice only cuts.
    auto done = splice(std::move(removed), 0, "");
    if (!done) return fail(done.error());
    return true;
}

Result<bool> TomlDocument::rewrite_section(const KeyPath& path,
                                           const std::vector<std::pair<std::string, std::string>>& entries) {
    const toml::node* node = node_at(path, nullptr);
    if (!node || !node->is_table() || node->as_table()->is_inline()) return false;
    const std::size_t begin = byte_range(*node).first;
    // A table whose region does not start with '[' has no header of its own to rewrite.
    if (begin >= text_.size() || text_[begin] != '[') return false;
    Ranges removed = table_ranges(*node);
    // table_ranges also removes the table's sub-sections and its dotted lines elsewhere; the new
    // section takes the first header's line.
    const std::size_t insert_at = line_start(begin);
    std::string section = "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) section += '.';
        section += toml_key(path[i]);
    }
    section += "]\n";
    for (const auto& [key, value] : entries) section += toml_key(key) + " = " + value + "\n";
    // Keep the blank line that separated the old section from the next one.
    const auto first = std::find_if(removed.begin(), removed.end(), [&](const auto& r) { return r.first == insert_at; });
    // A cut ending before the text end means another header follows it.
    if (first != removed.end() && first->second < text_.size()) section += "\n";
    auto done = splice(std::move(removed), insert_at, section);
    if (!done) return fail(done.error());
    return true;
}

bool TomlDocument::is_dotted_table(const KeyPath& path) const {
    const toml::table* parent = nullptr;
    const toml::node* node = node_at(path, &parent);
    if (!node || !node->is_table() || node->as_table()->is_inline()) return false;
    const auto it = parent->find(path.back());
    // A key written before its value holds a plain or dotted entry, not a dotted table.
    if (is_plain_entry(it->first, it->second)) return false;
    const std::size_t begin = byte_range(*node).first;
    // A region starting at or past the text end also counts as dotted.
    return begin >= text_.size() || text_[begin] != '[';
}

Result<> TomlDocument::add_root_dotted(const KeyPath& path, std::string_view value_source) {
    // Goes where a new top-level key would go, with each path part bare or quoted by toml_key.
    const std::size_t insert_at = root_insert_point();
    std::string line;
    if (insert_at == text_.size() && !text_.empty() && text_.back() != '\n') line += '\n';
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) line += '.';
        line += toml_key(path[i]);
    }
    line += " = ";
    line += value_source;
    line += '\n';
    return splice({}, insert_at, line);
}

Result<> TomlDocument::append_table(const KeyPath& table_path,
                                    const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string section;
    // One blank line before the new header, however the text ends.
    if (!text_.empty() && !text_.ends_with("\n\n")) section += text_.back() == '\n' ? "\n" : "\n\n";
    section += '[';
    for (std::size_t i = 0; i < table_path.size(); ++i) {
        if (i) section += '.';
        section += toml_key(table_path[i]);
    }
    section += "]\n";
    for (const auto& [key, value] : entries) section += toml_key(key) + " = " + value + "\n";
    return splice({}, text_.size(), section);
}

std::optional<std::string> toml_str_at(const toml::table& root, const KeyPath& path) {
    if (path.empty()) return std::nullopt;
    const toml::table* table = &root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const auto* child = table->get(path[i]);
        table = child ? child->as_table() : nullptr;
        if (!table) return std::nullopt;
    }
    const auto* leaf = table->get(path.back());
    if (!leaf) return std::nullopt;
    // Only string nodes count: a number or boolean at the path gives nullopt.
    if (const auto* s = leaf->as_string()) return s->get();
    return std::nullopt;
}

Result<> set_toml_item(TomlDocument& doc, std::string_view key, std::string_view value_source) {
    return doc.set_root(key, value_source);
}

}  // namespace vorn::codex_config
