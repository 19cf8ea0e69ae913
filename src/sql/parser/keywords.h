// keywords.h: the keyword table ScanKeywords: every word the lexer turns into a keyword
// token, with its token and reserved category, sorted by name in byte order. The rows are
// data/keywords.tsv, generated into keywords_table.cpp at build time.
// Design: sql/DESIGN-grammar.md ("Keywords").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct ScanKeyword {
    const char* name;  // upper case (A-Z, 0-9, '_')
    int32_t token;     // the grammar's token code
    int32_t category;  // 1 reserved, 0 not reserved
};

constexpr int SCAN_KEYWORD_COUNT = 585;
extern const ScanKeyword ScanKeywords[SCAN_KEYWORD_COUNT];
// Entries the lookup searches; set by init_lexer_keyword at start-up (the table's size
// before that, so that tools and tests need no start-up).
extern int keyword_num;

void init_lexer_keyword();
// The entry whose name equals word ignoring ASCII case (binary search, no allocation),
// or null.
const ScanKeyword* keyword_lookup(const char* word);

struct MemCtx;
struct SRow;
// Rows of the keyword view SYS_KEYWORDS (KEYWORD, IS_RESERVED), one per entry of the
// keyword table in its order, packed in ctx.
void sys_keywords_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
