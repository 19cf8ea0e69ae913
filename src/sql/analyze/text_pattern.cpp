// text_pattern.cpp: reads a full-text search pattern with the SQL grammar, as the
// statement "LEXER <pattern>;".
#include "sql/analyze/text_pattern.h"

#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "sql/analyze/anal_util.h"
#include "types/charset.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"

TextPattern* sql_parse_pattern(const char* text, int len) {
    Thd* thd = _curr_thd;
    if (!thd || len < 0) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    auto* buf = static_cast<char*>(mc_alloc(curr_mem(), size_t(len) + 8));
    memcpy(buf, "LEXER ", 6);
    memcpy(buf + 6, text, size_t(len));
    memcpy(buf + 6 + len, ";", 2);
    // a NUL inside the text would end it early: the rest would be lost, not searched
    if (memchr(text, 0, size_t(len))) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    SavedSlot saved(thd);
    thd->parse_pos = 0;
    Node* p = nullptr;
    bool bad = false;
    try {
        LexInfo li{};
        // the pattern is a text value: in the current database's character set
        lex_init(&li, buf, thd->db_charset ? thd->db_charset : om_charset_utf8_general_ci, false);
        List* result = nullptr;
        int rc = psql_yyparse(&result, &li);
        p = length(result) == 1 ? static_cast<Node*>(lfirst(result)) : nullptr;
        bad = rc != 0 || thd->parse_errs || !p || p->tag != T_TextPattern;
    } catch (const OMEx1&) {
        bad = true;
    }
    saved.restore(thd);
    if (bad) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    return reinterpret_cast<TextPattern*>(p);
}
