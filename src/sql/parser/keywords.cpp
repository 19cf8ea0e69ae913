// keywords.cpp: lookup in the keyword table (the rows themselves are generated from
// data/keywords.tsv). Binary search over names in byte order, ASCII case ignored.
// Design: sql/DESIGN-grammar.md ("Keywords").
#include "sql/parser/keywords.h"

#include "storage/block/row.h"
#include "types/rows/sysview_row.h"

int keyword_num = SCAN_KEYWORD_COUNT;

void init_lexer_keyword() { keyword_num = SCAN_KEYWORD_COUNT; }

// Compares word with a table name after mapping a-z to A-Z; other bytes compare as
// signed characters; a proper prefix sorts first.
static int kw_compare(const char* word, const char* name) {
    for (;; word++, name++) {
        signed char a = (signed char)*word;
        signed char b = (signed char)*name;
        if (a >= 'a' && a <= 'z') a = (signed char)(a - 'a' + 'A');
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

const ScanKeyword* keyword_lookup(const char* word) {
    int lo = 0, hi = keyword_num - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = kw_compare(word, ScanKeywords[mid].name);
        if (c == 0) return &ScanKeywords[mid];
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return nullptr;
}

void sys_keywords_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    sysview::RowRecord r(2);
    for (int i = 0; i < keyword_num; i++) {
        sysview::set_text(r.col(0), ScanKeywords[i].name);
        sysview::set_bool(r.col(1), ScanKeywords[i].category == 1);
        rows.append(make_srow(ctx, r.rec));
    }
}
