// test_sql_seams.cpp: what the SQL layer installs at start for the executor: the reader of
// full-text search patterns, refused until installed, and the keyword view's row maker.
#include <gtest/gtest.h>

#include <string.h>

#include "core/base/error.h"
#include "exec/scan/text_pattern.h"
#include "nodes/parse_nodes.h"
#include "parse_test_util.h"
#include "sql/init/sql_init.h"
#include "sql/parser/keywords.h"
#include "storage/table/vtab_rows.h"

namespace {

int raised_number(const char* text) {
    try {
        parse_pattern(text, int(strlen(text)));
    } catch (OMEx1& e) {
        return e.number;
    }
    return -1;
}

TEST(SqlSeams, PatternsAreRefusedUntilTheGrammarsReaderIsInstalled) {
    TextPattern* (*saved)(const char*, int) = parse_pattern;
    VtabRowsMaker saved_maker = reg_vtab_rows_maker(141, nullptr);
    parse_pattern = parse_pattern_default;
    EXPECT_EQ(raised_number("apple"), ERR_NO_SUPPORT);

    init_sql_seams();
    EXPECT_EQ(vtab_rows_maker(141), sys_keywords_rows_maker);
    TextPattern* p = parse_pattern("apple & pear", 12);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tag, T_TextPattern);
    EXPECT_EQ(p->op, '&');
    // The grammar's rejection reaches the scan as a parse error, and the thread's parser
    // state is left for the next statement.
    ParseErr* queued = me()->parse_errs;
    EXPECT_EQ(raised_number("apple &"), ERR_PARSE);
    EXPECT_EQ(me()->parse_errs, queued);

    parse_pattern = saved;
    reg_vtab_rows_maker(141, saved_maker);
}

}  // namespace
