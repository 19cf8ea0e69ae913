// parser.cpp: the parser's support around the generated tables: syntax-error reporting,
// the token source with parse modes, error positions, and the small builders that the
// grammar's actions share. Design: sql/DESIGN-grammar.md ("Parser").
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "sql/parser/gram_support.h"
#include "types/charset.h"
#include "types/type_alias.h"

void base_yyerror(LexInfo* info, const char* message) {
    // The error sits at the end of the last good token.
    info->err_span[0] = (int32_t)(info->s.token_start - info->text_start);
    info->err_span[1] = (int32_t)(info->s.scan - info->text_start);
    info->err_span[2] = info->s.prev_end_pos;
    info->err_span[3] = info->s.prev_end_pos;
    if (Thd* thd = _curr_thd) thd->parse_pos = info->s.prev_end_pos;
    add_parse_error(ERR_SYNTAX_EXPECTED, message);
}

int gram_next_token(PSQL_YYSTYPE* value, PSQL_YYLTYPE* loc, LexInfo* info) {
    if (info->mode_token != 0) {
        int mode = info->mode_token;
        info->mode_token = 0;
        value->str = nullptr;
        *loc = PSQL_YYLTYPE{0, 0, 0, 0};
        return mode;
    }
    return base_yylex(value, loc, info);
}

void gram_set_errpos(LexInfo* info, const PSQL_YYLTYPE* loc) {
    info->err_span[0] = loc->start_off;
    info->err_span[1] = loc->end_off;
    info->err_span[2] = loc->start_pos;
    info->err_span[3] = loc->end_pos;
    if (Thd* thd = _curr_thd) thd->parse_pos = loc->start_pos;
}

void gram_set_span(void* node, const PSQL_YYLTYPE& loc) {
    NodeSpan& span = static_cast<ParseNode*>(node)->span;
    span.start_off = loc.start_off;
    span.end_off = loc.end_off;
    span.start_pos = loc.start_pos;
    span.end_pos = loc.end_pos;
}

void gram_note_stmt(LexInfo* info, const PSQL_YYLTYPE& loc) {
    // Only the thread's own request text: a nested parse of another text says nothing
    // about which statement of the request runs.
    Thd* thd = info->thread ? info->thread : _curr_thd;
    if (!info->request || !thd || info->text_start != thd->cur_sql) return;
    note_sql_stmt(info->text_start, loc.start_off, loc.end_off);
}

Typenam* gram_typenam(int32_t kind, const char* name, const PSQL_YYLTYPE* loc) {
    Typenam* t = makeNode(Typenam, T_Typenam);
    t->kind = kind;
    t->name = const_cast<char*>(name);
    t->type_mod = -1;
    if (loc) gram_set_span(t, *loc);
    return t;
}

Typenam* gram_generic_typenam(const char* name) {
    const char* to = xlateSqlType(name);
    // Spellings that only the keyword rules know; an alias may name any of them.
    static const struct {
        const char* spelling;
        const char* type;
        bool varying;
    } keyword_types[] = {
        {"VARCHAR", "CHAR", true},   {"VARCHAR2", "CHAR", true}, {"NVARCHAR", "CHAR", true},
        {"NVARCHAR2", "CHAR", true}, {"NCHAR", "CHAR", false},   {"CHARACTER", "CHAR", false},
        {"DECIMAL", "NUMERIC", false}, {"DEC", "NUMERIC", false}, {"NUMBER", "NUMERIC", false},
    };
    for (const auto& k : keyword_types) {
        if (strcasecmp(to, k.spelling) != 0) continue;
        Typenam* t = gram_typenam(0, k.type, nullptr);
        t->varying = k.varying;
        return t;
    }
    return gram_typenam(0, to, nullptr);
}

List* gram_list1(void* datum) { return lcons(datum, nullptr); }

char* gram_dotted_name(const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    if (la + lb + 4 > 384) add_parse_error(ERR_NAME_TOO_LONG, 384);
    char* out = static_cast<char*>(mc_alloc(curr_mem(), la + lb + 2));
    memcpy(out, a, la);
    out[la] = '.';
    memcpy(out + la + 1, b, lb + 1);
    return out;
}

char* gram_utf8_text(LexInfo* info, const char* text) {
    // String literals are in the current database's character set (the lexer's target).
    Thd* thd = _curr_thd;
    CharSet* from = thd && thd->db_charset ? thd->db_charset : om_charset_utf8_general_ci;
    if (!text || charset_same_ops(from, om_charset_utf8_general_ci)) return const_cast<char*>(text);
    int n = 0;
    return strconv(curr_mem(), from, om_charset_utf8_general_ci, text, (int)strlen(text), &n);
}

char* gram_int_text(int64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "%lld", (long long)v);
    return mc_strdup(curr_mem(), buf);
}

char* gram_neg_text(const char* text) {
    size_t n = strlen(text);
    char* s = (char*)mc_alloc(curr_mem(), n + 2);
    s[0] = '-';
    memcpy(s + 1, text, n + 1);
    return s;
}

const char* const interval_names[13] = {
    "INTERVAL YEAR",
    "INTERVAL MONTH",
    "INTERVAL YEAR TO MONTH",
    "INTERVAL DAY",
    "INTERVAL HOUR",
    "INTERVAL MINUTE",
    "INTERVAL SECOND",
    "INTERVAL DAY TO HOUR",
    "INTERVAL DAY TO MINUTE",
    "INTERVAL DAY TO SECOND",
    "INTERVAL HOUR TO MINUTE",
    "INTERVAL HOUR TO SECOND",
    "INTERVAL MINUTE TO SECOND",
};

int32_t gram_interval_word(int kind, int32_t leading, int32_t fraction) {
    // Default and largest leading precision per kind (1..13). DAY TO SECOND refuses more
    // than 6 and says 6 (one limit for the check and its message).
    static const int8_t max_leading[13] = {9, 9, 8, 9, 9, 9, 9, 7, 6, 6, 7, 7, 7};
    const char* name = interval_names[kind - 1];
    int max = max_leading[kind - 1];
    if (fraction < 0) fraction = 6;
    if (leading < 0) leading = max;
    if (fraction > 6) add_parse_error(ERR_SCALE_TOO_LARGE, name, 6);
    if (leading > max) add_parse_error(ERR_PRECISION_TOO_LARGE, name, max);
    if (leading > 0xFFF) leading = 0xFFF;  // keep the kind bits whole after an error
    if (fraction > 0xFFFF) fraction = 0xFFFF;
    return (int32_t)((uint32_t)kind << 28 | (uint32_t)leading << 16 | (uint32_t)fraction);
}

void* gram_block_alloc(LexInfo* info, size_t n) {
    for (void*& slot : info->parser_blocks) {
        if (slot) continue;
        slot = malloc(n);
        return slot;
    }
    return nullptr;  // more blocks than the parser ever holds at once: report exhaustion
}

void gram_block_free(LexInfo* info, void* p) {
    if (!p) return;
    for (void*& slot : info->parser_blocks)
        if (slot == p) slot = nullptr;
    free(p);
}

void gram_blocks_release(LexInfo* info) {
    for (void*& slot : info->parser_blocks) {
        free(slot);
        slot = nullptr;
    }
}

int64_t atoi8(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') p++;
    bool neg = *p == '-';
    if (neg) p++;
    // Accumulate as a negative number so that the smallest int64 fits.
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        int d = *p - '0';
        if (v < (INT64_MIN + d) / 10) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
        v = v * 10 - d;
    }
    if (!neg) {
        if (v == INT64_MIN) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
        v = -v;
    }
    return v;
}

// ---------------------------------------------------------------- grammar action helpers
static OperExpr* oper(int32_t kind, const char* op, Node* left, Node* right) {
    OperExpr* e = PN_NEW(OperExpr);
    e->kind = kind;
    e->op = op ? mc_strdup(curr_mem(), op) : nullptr;
    e->left = left;
    e->right = right;
    return e;
}

static bool is_order_op(const char* op) {
    return !strcmp(op, "<") || !strcmp(op, "<=") || !strcmp(op, ">") || !strcmp(op, ">=");
}

// (a1, ..., an) op (b1, ..., bn): built from the last pair to the first, without
// recursion, so a row of any length costs no stack.
static Node* row_expr(const char* op, List* a, List* b) {
    bool row_op = !strcmp(op, "=") || !strcmp(op, "<>") || is_order_op(op);
    int n = 1;  // pairs up to the end of the shorter row
    for (List *x = a, *y = b; x->next && y->next; x = x->next, y = y->next) n++;
    Node** as = static_cast<Node**>(mc_alloc(curr_mem(), sizeof(Node*) * 2 * (size_t)n));
    Node** bs = as + n;
    List *x = a, *y = b;
    for (int i = 0; i < n; i++, x = x->next, y = y->next) {
        as[i] = (Node*)lfirst(x);
        bs[i] = (Node*)lfirst(y);
    }
    Node* rest;
    if (!row_op) {
        add_parse_error(ERR_ROW_EXPR_OP, op);
        rest = nullptr;
    } else {
        rest = (Node*)oper(0, op, as[n - 1], bs[n - 1]);
    }
    for (int i = n - 2; i >= 0; i--) {
        Node* a1 = as[i];
        Node* b1 = bs[i];
        if (!strcmp(op, "=")) {
            rest = (Node*)oper(1, nullptr, rest, (Node*)oper(0, "=", a1, b1));
        } else if (!strcmp(op, "<>")) {
            rest = (Node*)oper(2, nullptr, rest, (Node*)oper(0, "<>", a1, b1));
        } else if (is_order_op(op)) {
            // a1 < b1, or a1 = b1 and the rest compares so (strict on the first element).
            const char* strict = op[0] == '<' ? "<" : ">";
            Node* tie = (Node*)oper(1, nullptr, (Node*)oper(0, "=", a1, b1), rest);
            rest = (Node*)oper(2, nullptr, (Node*)oper(0, strict, a1, b1), tie);
        } else {
            add_parse_error(ERR_ROW_EXPR_OP, op);
        }
    }
    return rest;
}

Node* makeRowExpr(const char* op, List* left, List* right) {
    if (length(left) != length(right)) add_parse_error(ERR_ROW_EXPR);
    if (left == nullptr || right == nullptr) return nullptr;
    return row_expr(op, left, right);
}

static Node* row_tests(List* row, int32_t test_kind, int32_t join_kind) {
    Node* acc = nullptr;
    for (List* c = row; c; c = c->next) {
        Node* t = (Node*)oper(test_kind, nullptr, (Node*)lfirst(c), nullptr);
        acc = acc ? (Node*)oper(join_kind, nullptr, acc, t) : t;
    }
    return acc;
}

Node* makeRowIsNull(List* row) { return row_tests(row, 4, 1); }
Node* makeRowNotNull(List* row) { return row_tests(row, 5, 2); }

bool exprIsGeoOp(Node* e) { return geo_predicate_name(reinterpret_cast<OperExpr*>(e)->op); }

void insertSelectOptions(SelectStmt* s, List* order, List* for_update, Node* offset, Node* limit, bool comma) {
    if (order) {
        if (s->order_by) add_parse_error(ERR_MULT_ORDER);
        s->order_by = order;
    }
    if (for_update) {
        if (s->for_update) add_parse_error(ERR_MULT_FOR_UPDATE);
        s->for_update = for_update;
    }
    if (offset) {
        if (s->offset) add_parse_error(ERR_MULT_OFFSET);
        s->offset = offset;
    }
    if (limit) {
        if (s->limit) add_parse_error(ERR_MULT_LIMIT);
        s->limit = limit;
    }
    s->limit_comma = comma;
}

SelectStmt* makeSelectStmt4JoinNode(Node* join) {
    SelectStmt* s = PN_NEW(SelectStmt);
    NameRef* star = PN_NEW(NameRef);
    star->name = mc_strdup(curr_mem(), "*");
    TargetItem* t = PN_NEW(TargetItem);
    t->expr = (Node*)star;
    s->targets = gram_list1(t);
    s->from = gram_list1(join);
    return s;
}

bool end_name_matches(const char* unit, const char* end) {
    // The end name may leave out the schema (END P closes S.P), but it must match whole
    // name parts: END P does not close XP.
    size_t lu = strlen(unit), le = strlen(end);
    if (le > lu || strncasecmp(unit + lu - le, end, le) != 0) return false;
    return le == lu || unit[lu - le - 1] == '.';
}
