// test_keywords.cpp: the keyword table: its size and reserved count, byte order, tokens
// that exist in the grammar, and lookups ignoring case.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>

#include "parser/parse_test_util.h"
#include "sql/parser/keywords.h"

namespace {

// Checks the keyword table in two passes. The first walks the rows of ScanKeywords in order,
// comparing each with its neighbour, resolving its token through psql_token_name and feeding its
// name back to keyword_lookup, while the token names are gathered in a set for the checks after
// the loop. The second gives keyword_lookup chosen spellings and compares the token and category
// of the row it returns.
TEST(KeywordTable, RowsOrderAndTokens) {
    ASSERT_EQ(keyword_num, 585);
    int reserved = 0;
    std::set<std::string> tokens;
    for (int i = 0; i < keyword_num; i++) {
        const ScanKeyword& k = ScanKeywords[i];
        SCOPED_TRACE(k.name);
        // Each category is 0 or 1, so the sum is the number of rows with category 1.
        reserved += k.category;
        EXPECT_TRUE(k.category == 0 || k.category == 1);
        if (i > 0) {
            EXPECT_LT(strcmp(ScanKeywords[i - 1].name, k.name), 0);  // byte order
        }
        std::string tok = psql_token_name(k.token);
        EXPECT_NE(tok, "invalid token");
        // Comparing addresses demands this very row, not just one with an equal name.
        EXPECT_EQ(keyword_lookup(k.name), &k);
        tokens.insert(tok);
    }
    EXPECT_EQ(reserved, 168);
    // "_" sorts after the letters.
    const ScanKeyword* a = keyword_lookup("INDEXTYPE");
    const ScanKeyword* b = keyword_lookup("INDEX_ASC");
    ASSERT_TRUE(a && b);
    // Both pointers lie in one array, so this compares row positions. T is 0x54 and _ is 0x5F; a
    // lower-case t, 0x74, would reverse the order.
    EXPECT_LT(a, b);
    // TRIM and EXIST are terminals without a word.
    EXPECT_EQ(tokens.count("TRIM"), 0u);
    EXPECT_EQ(tokens.count("EXIST"), 0u);
}

TEST(KeywordTable, Lookups) {
    struct Case {
        const char* word;
        const char* token;  // null: not a keyword
        int category;
    } cases[] = {
        {"select", "SELECT", 1},       {"Select", "SELECT", 1},   {"SELECT", "SELECT", 1},
        {"ALL_ROWS", "ALL_ROWS", 0},   {"ALL_ROW", nullptr, 0},   {"CHAR", "CHARACTER", 0},
        {"character", "CHARACTER", 0}, {"delete", "_DELETE", 1},  {"domain", "_DOMAIN_", 0},
        {"raw", "_RAW_", 1},           {"size", "_SIZE_", 0},     {"context", "_CONTXT", 0},
        {"ANALYSE", "ANALYZE", 0},     {"ANALYZE", "ANALYZE", 1}, {"TOPOVERLAPS", "AOVERLAPS", 0},
        {"AOVERLAPS", "AOVERLAPS", 1}, {"elseif", "ELSIF", 1},    {"exec", "EXECUTE", 0},
        {"TRIM", nullptr, 0},          {"EXIST", nullptr, 0},     {"SELECTS", nullptr, 0},
        {"SELEC", nullptr, 0},         {"", nullptr, 0},          {"\xC3\xA9", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const ScanKeyword* k = keyword_lookup(c.word);
        if (!c.token) {
            EXPECT_EQ(k, nullptr);
            continue;
        }
        ASSERT_NE(k, nullptr);
        // Several words can share a token yet differ in category: ANALYSE and ANALYZE both give
        // ANALYZE, with 0 and 1.
        EXPECT_STREQ(psql_token_name(k->token), c.token);
        EXPECT_EQ(k->category, c.category);
    }
}

}  // namespace
