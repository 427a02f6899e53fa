/*
 * Checks text-preserving edits on parsed TOML. Values, keys, sections and inline-table entries are
 * set, added or removed while all other bytes, comments and layout stay as written. Each test
 * parses text with TomlDocument::parse, applies edits, then compares text() with the original plus
 * the single expected change. Some tests also read the edited value back through root() or
 * toml_str_at. Edits that would leave invalid TOML are refused, and the document stays as it was.
 */
#include "codex_config/toml_edit.hpp"

#include "fakes/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vorn::codex_config {
namespace {

// Reads a named file from the codex-config folder under the directory that VORN_TEST_DATA names at
// build time.
std::string fixture(const char* name) {
    return vorn::testing::read_file(std::string(VORN_TEST_DATA) + "/codex-config/" + name);
}

// A parse failure is recorded as a test failure, with the parser's error message attached.
TomlDocument parsed(std::string text) {
    auto doc = TomlDocument::parse(std::move(text));
    EXPECT_TRUE(doc.has_value()) << doc.error();
    return std::move(*doc);
}

// Expected result: the original text with one line replaced, dropped or added.
std::string with_line(const std::string& text, std::string_view old_line, std::string_view new_line) {
    // Only the first occurrence of old_line is replaced, so fixtures must hold each expected line
    // just once.
    std::string out = text;
    const auto at = out.find(old_line);
    EXPECT_NE(at, std::string::npos) << old_line;
    out.replace(at, old_line.size(), new_line);
    return out;
}

TEST(TomlEdit, ReplacesATopLevelValueInPlaceKeepingItsComment) {
    const std::string before = fixture("commented.toml");
    auto doc = parsed(before);
    // Only the value span is rewritten, so the spaces and the "# the usual model" comment after it
    // survive.
    ASSERT_TRUE(doc.set_root("model", toml_basic_string("gpt-5.1-codex")).has_value());
    EXPECT_EQ(doc.text(), with_line(before, "model = \"gpt-5\"   # the usual model\n",
                                    "model = \"gpt-5.1-codex\"   # the usual model\n"));
    // root() returns the new value, so the parsed view stays in step with the edited text.
    EXPECT_EQ(doc.root()["model"].value<std::string>(), "gpt-5.1-codex");

    // A single-quoted value and a multi-line array are plain values too.
    ASSERT_TRUE(set_toml_item(doc, "model_reasoning_effort", "\"low\"").has_value());
    ASSERT_TRUE(set_toml_item(doc, "notify", "[]").has_value());
    EXPECT_NE(doc.text().find("model_reasoning_effort = \"low\"\n"), std::string::npos);
    // The text after the replaced array, the blank line and the following comment, must stay in
    // place.
    EXPECT_NE(doc.text().find("notify = []\n\n# Providers follow."), std::string::npos);

    // Regions count characters, not bytes: text before the value may be any width.
    auto wide = parsed("\"键名\"\t=\t\"值😀\" # 注释\nnext = 1\n");
    ASSERT_TRUE(wide.set_root("键名", "\"新\"").has_value());
    EXPECT_EQ(wide.text(), "\"键名\"\t=\t\"新\" # 注释\nnext = 1\n");
}

// A new top-level key goes right after the last top-level key/value line. It goes before any
// comment block that leads into the first section, and a missing final newline is added first.
TEST(TomlEdit, AddsAMissingKeyAfterTheTopLevelKeys) {
    struct Case {
        const char* label;
        std::string before;
        std::string after;
    };
    const std::string commented = fixture("commented.toml");
    const Case cases[] = {
        {"after a multi-line array", commented,
         with_line(commented, "  \"Codex\",\n]\n", "  \"Codex\",\n]\nreview_model = \"m\"\n")},
        {"empty document", "", "review_model = \"m\"\n"},
        {"no final line end", "a = 1", "a = 1\nreview_model = \"m\"\n"},
        {"only comments", "# hello\n", "# hello\nreview_model = \"m\"\n"},
        {"before the comment that introduces the first section", "# top\n\n# about desktop\n[desktop]\nx = 1\n",
         "# top\n\nreview_model = \"m\"\n# about desktop\n[desktop]\nx = 1\n"},
        {"a header-like line inside a multi-line string", "s = \"\"\"\n[fake]\n\"\"\"\n[real]\nx = 1\n",
         "s = \"\"\"\n[fake]\n\"\"\"\nreview_model = \"m\"\n[real]\nx = 1\n"},
        {"after a dotted top-level key", "a.b = 1 # c\n\n[t]\n", "a.b = 1 # c\nreview_model = \"m\"\n\n[t]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto doc = parsed(c.before);
        ASSERT_TRUE(doc.set_root("review_model", "\"m\"").has_value());
        EXPECT_EQ(doc.text(), c.after);
    }
}

TEST(TomlEdit, ReplacesATableUnderATopLevelKey) {
    const std::string before = fixture("commented.toml");
    auto doc = parsed(before);
    // Setting a top-level key whose name is a [section] removes the whole section, including its
    // blank line. The plain key/value is then added among the top-level keys.
    ASSERT_TRUE(doc.set_root("desktop", "\"plain\"").has_value());
    std::string expected = with_line(before, "[desktop]\nlocaleOverride = \"zh-CN\"\n\n", "");
    expected = with_line(expected, "  \"Codex\",\n]\n", "  \"Codex\",\n]\ndesktop = \"plain\"\n");
    EXPECT_EQ(doc.text(), expected);

    auto dotted = parsed(fixture("dotted.toml"));
    // The model_providers tables written with dotted-key lines in the fixture are dropped in
    // favour of the single new line.
    ASSERT_TRUE(dotted.set_root("model_providers", "{}").has_value());
    EXPECT_EQ(dotted.text(), "model_provider = \"vorn\"\ndesktop.localeOverride = \"z\"\nmodel_providers = {}\n");
}

TEST(TomlEdit, RemovesKeysWithTheirOwnLineOnly) {
    const std::string before = fixture("commented.toml");
    auto doc = parsed(before);
    // remove_root gives true when it removed something and false when the key was absent. It drops
    // the whole line, including its own trailing comment.
    auto removed = doc.remove_root("model_catalog_json");
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(*removed);
    EXPECT_EQ(doc.text(),
              with_line(before, "model_catalog_json = \"/home/u/.codex/vorn-model-catalog.json\" # written by the launcher\n", ""));

    auto absent = doc.remove_root("profile");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(*absent);

    const std::string after_first = doc.text();
    // A key inside a sub-section is removed with its own line and comment only. Neighbouring lines
    // and the section header stay.
    ASSERT_TRUE(doc.remove_key({"model_providers", "other", "name"}).has_value());
    EXPECT_EQ(doc.text(), with_line(after_first, "name = \"Other\"   # keep me\n", ""));
}

TEST(TomlEdit, EditsInsideInlineTables) {
    auto doc = parsed(fixture("inline.toml"));
    // Removing an inline-table entry also removes its comma, so the rest of the table stays valid.
    ASSERT_TRUE(doc.remove_key({"desktop", "localeOverride"}).has_value());
    EXPECT_NE(doc.text().find("desktop = { theme = \"dark\" }\n"), std::string::npos) << doc.text();
    ASSERT_TRUE(doc.remove_key({"model_providers", "other"}).has_value());
    ASSERT_TRUE(doc.replace_value({"model_providers", "vorn", "base_url"}, "\"http://127.0.0.1:1/v1\"").has_value());
    EXPECT_EQ(doc.text(),
              "model_provider = \"vorn\"\n"
              "model_providers = { vorn = { base_url = \"http://127.0.0.1:1/v1\", experimental_bearer_token = \"sk-xyz9\" } }\n"
              "desktop = { theme = \"dark\" }\n");
    ASSERT_TRUE(doc.remove_key({"desktop", "theme"}).has_value());
    // Removing the last entry leaves the braces with their two inner spaces, not a collapsed "{}".
    EXPECT_NE(doc.text().find("desktop = {  }\n"), std::string::npos);
}

TEST(TomlEdit, RefusesAnEditThatBreaksTheDocument) {
    auto doc = parsed("a = 1\n");
    // "= =" would make the text invalid TOML, so the edit fails with code config_invalid and
    // text() keeps the original bytes.
    const auto broken = doc.set_root("a", "= =");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().code, "config_invalid");
    EXPECT_EQ(doc.text(), "a = 1\n");
}

TEST(TomlEdit, NewStringsAndKeysReadBackUnchanged) {
    // The values cover quotes, a backslash, a tab, a newline and control bytes 0x01 and 0x7f, so
    // every escape path must read back to the same string.
    const char* values[] = {"plain", "with \"quotes\" and \\", "tab\tnew\nline\x01\x7f", "中文 zh-CN", ""};
    for (const char* value : values) {
        auto doc = parsed("");
        // A dot and a non-ASCII letter force quoting. The key must still read back as one key, not
        // as a dotted path.
        const char* key = "needs quoting.é";
        ASSERT_TRUE(doc.set_root(key, toml_basic_string(value)).has_value()) << value;
        EXPECT_EQ(doc.root()[key].value<std::string>(), value);
    }
    // Letters, digits, underscores and hyphens stay bare. A dot forces the key into quotes.
    EXPECT_EQ(toml_key("model_reasoning-effort2"), "model_reasoning-effort2");
    EXPECT_EQ(toml_key("a.b"), "\"a.b\"");
}

// Paths are followed through inline tables, dotted keys and [header] tables alike. A non-string
// leaf, a table, an array step or a missing key each give no value.
TEST(TomlStrAt, FollowsTablesButNotArraysAndOnlyYieldsStrings) {
    auto doc = parsed("a = { b = { c = \"x\" } }\nn = 1\nt.u = \"y\"\narr = [{ k = \"z\" }]\n[h.i]\nj = \"w\"\nk = true\n");
    EXPECT_EQ(toml_str_at(doc.root(), {"a", "b", "c"}), "x");
    EXPECT_EQ(toml_str_at(doc.root(), {"t", "u"}), "y");
    EXPECT_EQ(toml_str_at(doc.root(), {"h", "i", "j"}), "w");
    EXPECT_EQ(toml_str_at(doc.root(), {"h", "i", "k"}), std::nullopt);
    EXPECT_EQ(toml_str_at(doc.root(), {"n"}), std::nullopt);
    EXPECT_EQ(toml_str_at(doc.root(), {"a", "b"}), std::nullopt);
    EXPECT_EQ(toml_str_at(doc.root(), {"arr", "k"}), std::nullopt);
    EXPECT_EQ(toml_str_at(doc.root(), {"missing", "x"}), std::nullopt);
}

}  // namespace
}  // namespace vorn::codex_config

namespace vorn::codex_config {
namespace {

// set_in_table gives true when it wrote the key and false when the table has no text of its own to
// write into. Such a table exists only through a sub-section, or does not exist at all. A new key
// goes after the section's last key/value line, before blank lines and comments. In inline tables
// it is appended after ", ". append_table adds a new section at the end, after a blank line.
TEST(TomlEdit, SetsKeysInsideSectionsAndInlineTablesAndAppendsSections) {
    auto doc = parsed(
        "[model_providers.other]\nname = \"o\" # c\n\n[desktop]\n# nothing yet\n\n[x]\ninline = {}\nfull = { a = 1 }\n");
    ASSERT_TRUE(doc.set_in_table({"model_providers", "other"}, "base_url", "\"u\"").value());
    ASSERT_TRUE(doc.set_in_table({"desktop"}, "localeOverride", "\"zh-CN\"").value());
    ASSERT_TRUE(doc.set_in_table({"x", "inline"}, "k", "1").value());
    ASSERT_TRUE(doc.set_in_table({"x", "full"}, "b", "2").value());
    // Setting an existing key replaces only its value, so "# c" stays on the line.
    ASSERT_TRUE(doc.set_in_table({"model_providers", "other"}, "name", "\"p\"").value());
    // model_providers exists only through its sub-section: nothing to write into.
    EXPECT_FALSE(doc.set_in_table({"model_providers"}, "k", "1").value());
    EXPECT_FALSE(doc.set_in_table({"missing"}, "k", "1").value());
    ASSERT_TRUE(doc.append_table({"model_providers", "vorn"}, {{"name", "\"Vorn\""}, {"requires_openai_auth", "false"}})
                    .has_value());
    EXPECT_EQ(doc.text(),
              "[model_providers.other]\nname = \"p\" # c\nbase_url = \"u\"\n\n[desktop]\nlocaleOverride = \"zh-CN\"\n"
              "# nothing yet\n\n[x]\ninline = { k = 1 }\nfull = { a = 1, b = 2 }\n"
              "\n[model_providers.vorn]\nname = \"Vorn\"\nrequires_openai_auth = false\n");
}

}  // namespace
}  // namespace vorn::codex_config
