/* expr.y: expressions: the condition level bool_expr (AND, OR, NOT), the predicates of
 * rela_expr, arithmetic b_expr over the operands c_expr (identifiers and calls, CASE forms,
 * windows, literals, parameters). Comparisons with a bare NULL fold to the UNKNOWN
 * constant and geometry predicates compared with a constant fold into the predicate. */

%type <node> bool_expr bool_expr1 rela_expr b_expr c_expr ident in_expr in_expr_name case_expr
%type <node> AexprConst Param case_arg case_default when_clause opt_win_range
%type <node> window_extent row_range func_param
%type <list> expr_list expr_vector vector_values func_params func_param_list
%type <list> within_group_clause when_clause_list decode_list position_list substr_list
%type <list> trim_list opt_win_parti opt_win_order
%type <str> ROp GeomROp GeomFuncOp multi_sconst
%type <ival> sub_type opt_match_type dt_unit fmt_unit

%code {
#include "core/settings.h"
#include "nodes/bool_chain.h"

/* Node builders of the expression rules. loc null: the node is not positioned. */
static Node* gram_oper(int32_t kind, const char* op, Node* left, Node* right, const PSQL_YYLTYPE* loc) {
    OperExpr* e = PN_NEW(OperExpr);
    e->kind = kind;
    e->op = op ? mc_strdup(curr_mem(), op) : NULL;
    e->left = left;
    e->right = right;
    if (loc) gram_set_span(e, *loc);
    return (Node*)e;
}

/* `left AND right` (kind 1), `left OR right` (kind 2) or `left || right` (kind 0, op
 * "||"): a flat list of thousands of operands, as generated SQL writes, nests O(log N)
 * levels (nodes/bool_chain.h), so it never meets the depth bound that real nesting has.
 * All three are associative (concatenation of texts, also with NULL operands). */
struct GramChainOps {
    int32_t kind;
    const char* op;
    bool is_link(Node* n) const {
        if (!IsA(n, T_OperExpr) || ((OperExpr*)n)->kind != kind) return false;
        const OperExpr* e = (const OperExpr*)n;
        return !op || (e->op && e->left && e->right && strcmp(e->op, op) == 0);
    }
    Node* left(Node* n) const { return ((OperExpr*)n)->left; }
    Node* right(Node* n) const { return ((OperExpr*)n)->right; }
    Node* make(Node* l, Node* r) const {
        OperExpr* e = (OperExpr*)gram_oper(kind, op, l, r, NULL);
        e->span.start_off = ((ParseNode*)l)->span.start_off;
        e->span.start_pos = ((ParseNode*)l)->span.start_pos;
        e->span.end_off = ((ParseNode*)r)->span.end_off;
        e->span.end_pos = ((ParseNode*)r)->span.end_pos;
        return (Node*)e;
    }
};

static Node* gram_chain(int32_t kind, const char* op, Node* left, Node* right, const PSQL_YYLTYPE* loc) {
    Node* n = chain_append(left, right, GramChainOps{kind, op});
    gram_set_span(n, *loc);
    return n;
}

static ConstExpr* gram_const(int32_t kind, const PSQL_YYLTYPE* loc) {
    ConstExpr* c = PN_NEW(ConstExpr);
    c->value_kind = kind;
    if (loc) gram_set_span(c, *loc);
    return c;
}

static Node* gram_bool_const(uint8_t v, const PSQL_YYLTYPE* loc) {
    ConstExpr* c = gram_const(T_Boolean, loc);
    c->value.bval = v;
    c->type_name = mc_strdup(curr_mem(), "BOOLEAN");
    c->type_mod = -1;
    return (Node*)c;
}

static Node* gram_int_const(int32_t v, const PSQL_YYLTYPE* loc) {
    ConstExpr* c = gram_const(T_Integer, loc);
    c->value.ival = v;
    return (Node*)c;
}

static Node* gram_str_const(const char* text, const PSQL_YYLTYPE* loc) {
    ConstExpr* c = gram_const(T_String, loc);
    c->value.str = mc_strdup(curr_mem(), text);
    return (Node*)c;
}

static char* gram_concat(const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    char* s = (char*)mc_alloc(curr_mem(), la + lb + 1);
    memcpy(s, a, la);
    memcpy(s + la, b, lb + 1);
    return s;
}

/* INTERVAL -'text': after leading blanks a '+' becomes '-', a '-' a blank, otherwise
 * "-" goes in front. */
static char* gram_negate_text(const char* text) {
    char* s = mc_strdup(curr_mem(), text);
    char* p = s;
    while (*p == ' ') p++;
    if (*p == '+') { *p = '-'; return s; }
    if (*p == '-') { *p = ' '; return s; }
    return gram_concat("-", text);
}

static Node* gram_interval_const(const char* text, int32_t word, const PSQL_YYLTYPE* loc) {
    ConstExpr* c = gram_const(T_String, loc);
    if (text) c->value.str = mc_strdup(curr_mem(), text);
    int kind = (int)((uint32_t)word >> 28);
    if (kind >= 1 && kind <= 13) c->type_name = mc_strdup(curr_mem(), interval_names[kind - 1]);
    c->type_mod = (int32_t)((uint32_t)word & 0x0FFFFFFFu);
    return (Node*)c;
}

static Node* gram_like_escape(const char* op, Node* x, Node* a, const char* esc, const PSQL_YYLTYPE* loc) {
    OperExpr* e = (OperExpr*)gram_oper(0, op, x, a, loc);
    e->third = gram_str_const(esc, NULL);
    if (strlen(esc) > 1) add_parse_error(ERR_BAD_ESCAPE_EXPR);
    return (Node*)e;
}

static Node* gram_between(uint8_t negated, Node* x, Node* lo, Node* hi, const PSQL_YYLTYPE* loc) {
    BetweenExpr* b = PN_NEW(BetweenExpr);
    b->negated = negated;
    b->expr = x;
    b->low = lo;
    b->high = hi;
    gram_set_span(b, *loc);
    return (Node*)b;
}

static Node* gram_sublink(int32_t link_kind, const char* op, List* operands, Node* sel,
                          const PSQL_YYLTYPE* loc) {
    SubLinkExpr* s = PN_NEW(SubLinkExpr);
    s->link_kind = link_kind;
    s->op = op ? mc_strdup(curr_mem(), op) : NULL;
    s->operands = operands;
    s->select = stmt_cast_or_null<SelectStmt>(sel);
    gram_set_span(s, *loc);
    return (Node*)s;
}

static Node* gram_in_list(uint8_t negated, Node* x, List* items, const PSQL_YYLTYPE* loc) {
    if (items->next == NULL) return gram_oper(0, negated ? "<>" : "=", x, (Node*)lfirst(items), loc);
    InList* l = PN_NEW(InList);
    l->negated = negated;
    l->expr = x;
    l->items = items;
    gram_set_span(l, *loc);
    return (Node*)l;
}

static Node* gram_row_in(uint8_t negated, List* row, List* rows, const PSQL_YYLTYPE* loc) {
    RowInList* r = PN_NEW(RowInList);
    r->negated = negated;
    r->row = row;
    r->rows = rows;
    gram_set_span(r, *loc);
    return (Node*)r;
}

static bool gram_is_bare_null(Node* n) {
    return IsA(n, T_ConstExpr) && ((ConstExpr*)n)->value_kind == T_Null && ((ConstExpr*)n)->type_name == NULL;
}

static bool gram_is_geo_pred(Node* n) {
    return IsA(n, T_OperExpr) && ((OperExpr*)n)->kind == 0 && exprIsGeoOp(n);
}

/* x op a with the two folds: a bare NULL operand gives UNKNOWN; a geometry predicate
 * compared by ">" or "=" with a constant becomes the predicate or its negation. */
static Node* gram_compare(const char* op, Node* x, Node* a, const PSQL_YYLTYPE* loc) {
    if (gram_is_bare_null(x) || gram_is_bare_null(a)) return gram_bool_const(255, loc);
    bool gt = strcmp(op, ">") == 0, eq = strcmp(op, "=") == 0;
    if (gt || eq) {
        Node* pred = NULL;
        ConstExpr* k = NULL;
        bool keep = false;
        if (gram_is_geo_pred(x) && IsA(a, T_ConstExpr)) {
            pred = x;
            k = (ConstExpr*)a;
            bool is_int = k->value_kind == T_Integer;
            keep = gt ? (!is_int || k->value.ival <= 0) : (is_int && k->value.ival != 0);
        } else if (IsA(x, T_ConstExpr) && gram_is_geo_pred(a)) {
            pred = a;
            k = (ConstExpr*)x;
            keep = k->value_kind == T_Integer && k->value.ival != 0;
        }
        if (pred) {
            if (keep) {
                gram_set_span(pred, *loc);
                return pred;
            }
            return gram_oper(3, NULL, NULL, pred, loc);
        }
    }
    return gram_oper(0, op, x, a, loc);
}

static Node* gram_ident(const char* name, const PSQL_YYLTYPE* loc) {
    Ident* i = PN_NEW(Ident);
    i->name = name ? mc_strdup(curr_mem(), name) : NULL;
    if (loc) gram_set_span(i, *loc);
    return (Node*)i;
}

static Ident* gram_call_part(List* args, List* within_group) {
    Ident* i = PN_NEW(Ident);
    i->kind = 5;
    i->args = args;
    i->within_group = within_group;
    return i;
}

/* Appends a part at the end of the chain; the first part is handed on. */
static Node* gram_ident_append(Node* chain, void* part) {
    Ident* p = (Ident*)chain;
    while (p->next) p = p->next;
    p->next = (Ident*)part;
    return chain;
}

static Node* gram_call(const char* name, List* args, const PSQL_YYLTYPE* loc) {
    return gram_ident_append(gram_ident(name, loc), gram_call_part(args, NULL));
}

/* The special call syntaxes belong to some routine names only: another name queues 90 at
 * the rule and the node is built anyway. rename, when given, replaces the first part's
 * name. Returns the index of the name matched, -1 when none. */
static int gram_name_check(LexInfo* info, Node* id, const char* const* names, const PSQL_YYLTYPE* loc,
                           const char* rename) {
    Ident* first = (Ident*)id;
    int which = -1;
    if (first->name) {
        for (int i = 0; names[i]; i++) {
            if (g_cata_caps ? strcasecmp(first->name, names[i]) == 0 : strcmp(first->name, names[i]) == 0) {
                which = i;
                break;
            }
        }
    }
    if (which < 0) GRAM_POS_ERROR(info, *loc, ERR_PARSE);
    if (rename) first->name = mc_strdup(curr_mem(), rename);
    return which;
}

static Node* gram_cursor_attr(Node* cursor, const char* attr, const PSQL_YYLTYPE* loc) {
    CursorAttr* c = PN_NEW(CursorAttr);
    c->cursor = (Ident*)cursor;
    c->attribute = mc_strdup(curr_mem(), attr);
    gram_set_span(c, *loc);
    return (Node*)c;
}

/* One window bound in the start fields of an unpositioned WindowExpr. */
static Node* gram_bound(int32_t frame, int32_t value, Node* start_expr, Node* end_expr) {
    WindowExpr* w = PN_NEW(WindowExpr);
    w->frame = frame;
    w->start_value = value;
    w->start_expr = start_expr;
    w->end_expr = end_expr;
    return (Node*)w;
}

static Node* gram_case(Node* arg, List* whens, Node* dflt, const PSQL_YYLTYPE* loc) {
    CaseExpr* c = PN_NEW(CaseExpr);
    c->arg = arg;
    c->whens = whens;
    c->default_ = dflt;
    gram_set_span(c, *loc);
    return (Node*)c;
}

static Node* gram_when(Node* cond, Node* result, const PSQL_YYLTYPE* loc) {
    CaseWhen* w = PN_NEW(CaseWhen);
    w->cond = cond;
    w->result = result;
    if (loc) gram_set_span(w, *loc);
    return (Node*)w;
}

static Node* gram_nvl(uint8_t ifnull, Node* e, Node* if_null, Node* if_not_null, const PSQL_YYLTYPE* loc) {
    NvlExpr* n = PN_NEW(NvlExpr);
    n->ifnull = ifnull;
    n->expr = e;
    n->if_null = if_null;
    n->if_not_null = if_not_null;
    gram_set_span(n, *loc);
    return (Node*)n;
}
}

%%

/* ---- conditions */
bool_expr:
      rela_expr                     { $$ = $1; gram_set_span($$, @$); }
    | bool_expr1                    { $$ = $1; gram_set_span($$, @$); }
    | b_expr                        { $$ = $1; gram_set_span($$, @$); }
    | bool_expr AND bool_expr       { $$ = gram_chain(1, NULL, $1, $3, &@$); }
    | bool_expr OR bool_expr        { $$ = gram_chain(2, NULL, $1, $3, &@$); }
    | NOT bool_expr                 { $$ = gram_oper(3, NULL, NULL, $2, &@$); }
    ;

bool_expr1:
      '(' bool_expr AND bool_expr ')'   { $$ = gram_chain(1, NULL, $2, $4, &@$); }
    | '(' bool_expr OR bool_expr ')'    { $$ = gram_chain(2, NULL, $2, $4, &@$); }
    | '(' NOT bool_expr ')'             { $$ = gram_oper(3, NULL, NULL, $3, &@$); }
    | '(' bool_expr1 ')'                { $$ = $2; gram_set_span($$, @$); }
    ;

/* ---- predicates */
rela_expr:
      '(' rela_expr ')'             { $$ = $2; gram_set_span($$, @$); }
    | b_expr LIKE b_expr            { $$ = gram_oper(0, "LIKE", $1, $3, &@$); }
    | b_expr NOT LIKE b_expr        { $$ = gram_oper(0, "NOTLIKE", $1, $4, &@$); }
    | b_expr ILIKE b_expr           { $$ = gram_oper(0, "ILIKE", $1, $3, &@$); }
    | b_expr NOT ILIKE b_expr       { $$ = gram_oper(0, "NOTILIKE", $1, $4, &@$); }
    | b_expr LIKE b_expr ESCAPE SCONST        { $$ = gram_like_escape("LIKE", $1, $3, $5, &@$); }
    | b_expr NOT LIKE b_expr ESCAPE SCONST    { $$ = gram_like_escape("NOTLIKE", $1, $4, $6, &@$); }
    | b_expr ILIKE b_expr ESCAPE SCONST       { $$ = gram_like_escape("ILIKE", $1, $3, $5, &@$); }
    | b_expr NOT ILIKE b_expr ESCAPE SCONST   { $$ = gram_like_escape("NOTILIKE", $1, $4, $6, &@$); }
    | b_expr _O_JOIN LIKE b_expr
        {
            $$ = gram_oper(0, "LIKE", $1, $4, &@$);
            ((OperExpr*)$$)->outer_join = 3;
        }
    | b_expr ISNULL                 { $$ = gram_oper(4, NULL, $1, NULL, &@$); }
    | b_expr IS _NULL               { $$ = gram_oper(4, NULL, $1, NULL, &@$); }
    | b_expr NOTNULL                { $$ = gram_oper(5, NULL, $1, NULL, &@$); }
    | b_expr IS NOT _NULL           { $$ = gram_oper(5, NULL, $1, NULL, &@$); }
    | b_expr IS _TRUE               { $$ = gram_oper(0, "=", $1, gram_bool_const(1, NULL), &@$); }
    | b_expr IS NOT _TRUE           { $$ = gram_oper(0, "<>", $1, gram_bool_const(1, NULL), &@$); }
    | b_expr IS _FALSE              { $$ = gram_oper(0, "=", $1, gram_bool_const(0, NULL), &@$); }
    | b_expr IS NOT _FALSE          { $$ = gram_oper(0, "<>", $1, gram_bool_const(0, NULL), &@$); }
    | b_expr BETWEEN b_expr AND b_expr      { $$ = gram_between(0, $1, $3, $5, &@$); }
    | b_expr NOT BETWEEN b_expr AND b_expr  { $$ = gram_between(1, $1, $4, $6, &@$); }
    | b_expr _IN select_with_parens
        { $$ = gram_sublink(4, "=", gram_list1($1), $3, &@$); }
    | b_expr NOT _IN select_with_parens
        { $$ = gram_sublink(3, "<>", gram_list1($1), $4, &@$); }
    | b_expr _IN '(' expr_list ')'          { $$ = gram_in_list(0, $1, $4, &@$); }
    | b_expr NOT _IN '(' expr_list ')'      { $$ = gram_in_list(1, $1, $5, &@$); }
    | b_expr _IN in_expr            { $$ = gram_oper(0, "=", $1, $3, &@$); }
    | b_expr NOT _IN in_expr        { $$ = gram_oper(0, "<>", $1, $4, &@$); }
    | b_expr ROp sub_type select_with_parens
        { $$ = gram_sublink($3, $2, gram_list1($1), $4, &@$); }
    | EXISTS select_with_parens     { $$ = gram_sublink(0, NULL, NULL, $2, &@$); }
    | UNIQUE select_with_parens     { $$ = gram_sublink(8, NULL, NULL, $2, &@$); }
    | b_expr ROp b_expr             { $$ = gram_compare($2, $1, $3, &@$); }
    | b_expr GeomROp b_expr         { $$ = gram_oper(0, $2, $1, $3, &@$); }
    | b_expr ROp b_expr _O_JOIN
        {
            $$ = gram_oper(0, $2, $1, $3, &@$);
            ((OperExpr*)$$)->outer_join = 1;
        }
    | b_expr _O_JOIN ROp b_expr
        {
            $$ = gram_oper(0, $3, $1, $4, &@$);
            ((OperExpr*)$$)->outer_join = 3;
        }
    | '(' expr_vector ')' _IN select_with_parens
        { $$ = gram_sublink(4, "=", $2, $5, &@$); }
    | '(' expr_vector ')' _IN '(' vector_values ')'
        { $$ = gram_row_in(0, $2, $6, &@$); }
    | '(' expr_vector ')' NOT _IN select_with_parens
        { $$ = gram_sublink(3, "<>", $2, $6, &@$); }
    | '(' expr_vector ')' NOT _IN '(' vector_values ')'
        { $$ = gram_row_in(1, $2, $7, &@$); }
    | '(' expr_vector ')' ROp sub_type select_with_parens
        { $$ = gram_sublink($5, $4, $2, $6, &@$); }
    | '(' expr_vector ')' ROp select_with_parens
        { $$ = gram_sublink(6, $4, $2, $5, &@$); }
    | '(' expr_vector ')' MATCH opt_match_type select_with_parens
        {
            $$ = gram_sublink(9, NULL, $2, $6, &@$);
            ((SubLinkExpr*)$$)->match = $5;
        }
    | '(' expr_vector ')' ROp '(' expr_list ')'
        { gram_set_errpos(info, &@$); $$ = makeRowExpr($4, $2, $6); }
    | '(' expr_vector ')' ISNULL    { gram_set_errpos(info, &@$); $$ = makeRowIsNull($2); }
    | '(' expr_vector ')' IS _NULL  { gram_set_errpos(info, &@$); $$ = makeRowIsNull($2); }
    | '(' expr_vector ')' IS NOT _NULL  { gram_set_errpos(info, &@$); $$ = makeRowNotNull($2); }
    | '(' expr_vector ')' NOTNULL   { gram_set_errpos(info, &@$); $$ = makeRowNotNull($2); }
    | '(' expr_vector ')' OVERLAPS '(' expr_vector ')'
        {
            if (length($2) != 2) GRAM_POS_ERROR(info, @$, ERR_OVERLAP_L_PARA);
            if (length($6) != 2) GRAM_POS_ERROR(info, @$, ERR_OVERLAP_R_PARA);
            $$ = gram_call("OVERLAPS", lconc($2, $6), &@$);
        }
    ;

expr_vector:
      b_expr ',' b_expr             { $$ = lappend(gram_list1($1), $3); }
    | expr_vector ',' b_expr        { $$ = lappend($1, $3); }
    ;

vector_values:
      '(' expr_vector ')'                   { $$ = gram_list1($2); }
    | vector_values ',' '(' expr_vector ')' { $$ = lappend($1, $4); }
    ;

sub_type:
      ANY                           { $$ = 4; }
    | SOME                          { $$ = 4; }
    | ALL                           { $$ = 3; }
    ;

opt_match_type:
      %empty                        { $$ = 0; }
    | UNIQUE                        { $$ = 0x10000; }
    | UNIQUE PARTIAL                { $$ = 0x10001; }
    | UNIQUE FULL                   { $$ = 0x10002; }
    | PARTIAL                       { $$ = 1; }
    | FULL                          { $$ = 2; }
    ;

ROp:
      '<'                           { $$ = (char*)"<"; }
    | '>'                           { $$ = (char*)">"; }
    | '='                           { $$ = (char*)"="; }
    | LE                            { $$ = (char*)"<="; }
    | GE                            { $$ = (char*)">="; }
    | NE                            { $$ = (char*)"<>"; }
    ;

/* CONTAINS and OVERLAPS before '(' always begin their own call forms (c_expr, ident),
 * so the predicate-call form takes the other names only. */
GeomROp:
      CONTAINS                      { $$ = (char*)"CONTAINS"; }
    | OVERLAPS                      { $$ = (char*)"OVERLAPS"; }
    | GeomFuncOp                    { $$ = $1; }
    ;

GeomFuncOp:
      TOUCHES                       { $$ = (char*)"TOUCHS"; }
    | DISJOINT                      { $$ = (char*)"DISJOIN"; }
    | CROSSES                       { $$ = (char*)"CROSSES"; }
    | INTERSECTS                    { $$ = (char*)"INTERSECTS"; }
    | EQUALS                        { $$ = (char*)"EQUALS"; }
    | BCONTAINS                     { $$ = (char*)"BCONTAINS"; }
    | BWITHIN                       { $$ = (char*)"BWITHIN"; }
    | BINTERSECTS                   { $$ = (char*)"BINTERSECTS"; }
    | BOVERLAPS                     { $$ = (char*)"BOVERLAPS"; }
    | ABOVE                         { $$ = (char*)"ABOVE"; }
    | UNDER                         { $$ = (char*)"UNDER"; }
    | LEFTOF                        { $$ = (char*)"LEFTOF"; }
    | RIGHTOF                       { $$ = (char*)"RIGHTOF"; }
    | LOVERLAPS                     { $$ = (char*)"LOVERLAPS"; }
    | ROVERLAPS                     { $$ = (char*)"ROVERLAPS"; }
    | AOVERLAPS                     { $$ = (char*)"AOVERLAPS"; }
    | UOVERLAPS                     { $$ = (char*)"UOVERLAPS"; }
    ;

expr_list:
      b_expr                        { $$ = gram_list1($1); }
    | expr_list ',' b_expr          { $$ = lappend($1, $3); }
    | expr_list USING b_expr        { $$ = lappend($1, $3); }
    ;

/* ---- arithmetic */
b_expr:
      c_expr                        { $$ = $1; }
    | PRIOR c_expr
        {
            PriorExpr* p = PN_NEW(PriorExpr);
            p->expr = $2;
            $$ = (Node*)p;
        }
    | c_expr TYPECAST STypename1
        {
            CastExpr* c = PN_NEW(CastExpr);
            c->expr = $1;
            c->type = $3;
            gram_set_span(c, @$);
            $$ = (Node*)c;
        }
    | b_expr AT TIME ZONE c_expr    { $$ = gram_call("TIMEZONE", lappend(gram_list1($5), $1), &@$); }
    | b_expr '+' b_expr             { $$ = gram_oper(0, "+", $1, $3, &@$); }
    | b_expr '-' b_expr             { $$ = gram_oper(0, "-", $1, $3, &@$); }
    | b_expr '*' b_expr             { $$ = gram_oper(0, "*", $1, $3, &@$); }
    | b_expr '/' b_expr             { $$ = gram_oper(0, "/", $1, $3, &@$); }
    | b_expr '^' b_expr             { $$ = gram_oper(0, "^", $1, $3, &@$); }
    | b_expr '|' b_expr             { $$ = gram_oper(0, "|", $1, $3, &@$); }
    | b_expr Op b_expr
        {
            $$ = strcmp($2, "||") == 0 ? gram_chain(0, "||", $1, $3, &@$) : gram_oper(0, $2, $1, $3, &@$);
        }
    ;

/* ---- operands */
c_expr:
      '(' b_expr ')'                { $$ = $2; }
    | CONTAINS '(' b_expr ',' b_expr ')'        { $$ = gram_oper(0, "CONTAINS", $3, $5, &@$); }
    | CONTAINS '(' b_expr ',' b_expr ',' AexprConst ')'
        {
            $$ = gram_oper(0, "CONTAINS", $3, $5, &@$);
            ((OperExpr*)$$)->third = $7;
        }
    | GeomFuncOp '(' b_expr ',' b_expr ')'      { $$ = gram_oper(0, $1, $3, $5, &@$); }
    | Op c_expr                     { $$ = gram_oper(0, $1, NULL, $2, &@$); }
    | '+' c_expr                    { $$ = $2; gram_set_span($$, @$); }
    | '-' c_expr                    { $$ = gram_oper(0, "-", NULL, $2, &@$); }
    | '~' c_expr                    { $$ = gram_oper(0, "~", NULL, $2, &@$); }
    | ident                         { $$ = $1; gram_set_span($$, @$); }
    | Param                         { $$ = $1; gram_set_span($$, @$); }
    | AexprConst                    { $$ = $1; }
    | case_expr                     { $$ = $1; }
    | CAST '(' b_expr AS STypename ')'
        {
            CastExpr* c = PN_NEW(CastExpr);
            c->expr = $3;
            c->type = $5;
            gram_set_span(c, @$);
            $$ = (Node*)c;
        }
    | USER                          { $$ = gram_ident("CURRENT_USER", &@$); }
    | select_with_parens %prec LOWER_THAN_PAREN
        { $$ = gram_sublink(7, NULL, NULL, $1, &@$); }
    | LEAST '(' expr_list ')'
        {
            LeastExpr* l = PN_NEW(LeastExpr);
            l->items = $3;
            gram_set_span(l, @$);
            $$ = (Node*)l;
        }
    | GREATEST '(' expr_list ')'
        {
            GreatestExpr* g = PN_NEW(GreatestExpr);
            g->items = $3;
            gram_set_span(g, @$);
            $$ = (Node*)g;
        }
    | error                         { $$ = gram_ident("@Error@", &@$); }
    | ident OVER '(' opt_win_parti opt_win_order opt_win_range ')'
        {
            WindowExpr* w = $6 ? (WindowExpr*)$6 : PN_NEW(WindowExpr);
            w->func = (Ident*)$1;
            w->partition = $4;
            w->order = $5;
            gram_set_span(w, @$);
            $$ = (Node*)w;
        }
    | ident '%' ROWCOUNT            { $$ = gram_cursor_attr($1, "ROWCOUNT", &@$); }
    | ident '%' FOUND               { $$ = gram_cursor_attr($1, "FOUND", &@$); }
    | ident '%' NOFOUND             { $$ = gram_cursor_attr($1, "NOFOUND", &@$); }
    | ident '%' NOTFOUND            { $$ = gram_cursor_attr($1, "NOFOUND", &@$); }
    | ident '%' ISOPEN              { $$ = gram_cursor_attr($1, "ISOPEN", &@$); }
    ;

ident:
      ':' ColId
        {
            Ident* i = (Ident*)gram_ident($2, &@$);
            i->kind = 6;
            $$ = (Node*)i;
        }
    | ':' ICONST
        {
            Ident* i = (Ident*)gram_ident(NULL, &@$);
            i->kind = 6;
            i->host_number = $2;
            $$ = (Node*)i;
        }
    | ColId                         { $$ = gram_ident($1, &@$); }
    | COLUMN                        { $$ = gram_ident("COLUMN", &@$); }
    | SELF                          { $$ = gram_ident("SELF", &@$); }
    | ISNULL                        { $$ = gram_ident("ISNULL", &@$); }
    | NOTNULL                       { $$ = gram_ident("NOTNULL", &@$); }
    | ident '.' ColLabel            { $$ = gram_ident_append($1, gram_ident($3, NULL)); gram_set_span($$, @$); }
    | ident '(' func_params ')' within_group_clause
        { $$ = gram_ident_append($1, gram_call_part($3, $5)); }
    | OVERLAPS '(' func_params ')'  { $$ = gram_call("OVERLAPS", $3, &@$); }
    | LEFT '(' func_params ')'      { $$ = gram_call("LEFT", $3, &@$); }
    | RIGHT '(' func_params ')'     { $$ = gram_call("RIGHT", $3, &@$); }
    | _DATE '(' func_params ')'     { $$ = gram_call("DATE", $3, &@$); }
    | TIME '(' func_params ')'      { $$ = gram_call("TIME", $3, &@$); }
    | TIMESTAMP '(' func_params ')' { $$ = gram_call("TIMESTAMP", $3, &@$); }
    | ident '(' ALL expr_list ')' within_group_clause
        { $$ = gram_ident_append($1, gram_call_part($4, $6)); }
    | ident '(' DISTINCT expr_list ')' within_group_clause
        {
            Ident* part = gram_call_part($4, $6);
            part->distinct = 1;
            $$ = gram_ident_append($1, part);
        }
    | ident '(' '*' ')'
        {
            Ident* part = gram_call_part(gram_list1(gram_int_const(1, NULL)), NULL);
            part->star = 1;
            $$ = gram_ident_append($1, part);
        }
    | EXTRACT '(' _YEAR FROM b_expr ')'     { $$ = gram_call("EXTRACT_YEAR", gram_list1($5), &@$); }
    | EXTRACT '(' _MONTH FROM b_expr ')'    { $$ = gram_call("EXTRACT_MONTH", gram_list1($5), &@$); }
    | EXTRACT '(' _DAY FROM b_expr ')'      { $$ = gram_call("EXTRACT_DAY", gram_list1($5), &@$); }
    | EXTRACT '(' _HOUR FROM b_expr ')'     { $$ = gram_call("EXTRACT_HOUR", gram_list1($5), &@$); }
    | EXTRACT '(' _MINUTE FROM b_expr ')'   { $$ = gram_call("EXTRACT_MINUTE", gram_list1($5), &@$); }
    | EXTRACT '(' _SECOND FROM b_expr ')'   { $$ = gram_call("EXTRACT_SECOND", gram_list1($5), &@$); }
    | TIMESTAMPADD '(' dt_unit ',' func_params ')'
        { $$ = gram_call("TIMESTAMPADD", lcons(gram_int_const($3, NULL), $5), &@$); }
    | TIMESTAMPDIFF '(' dt_unit ',' func_params ')'
        { $$ = gram_call("TIMESTAMPDIFF", lcons(gram_int_const($3, NULL), $5), &@$); }
    | GET_FORMAT '(' fmt_unit ',' func_params ')'
        { $$ = gram_call("GET_FORMAT", lcons(gram_int_const($3, NULL), $5), &@$); }
    | ident '(' position_list ')'
        {
            static const char* const ok[] = {"POSITION", NULL};
            gram_name_check(info, $1, ok, &@$, "POSITION");
            $$ = gram_ident_append($1, gram_call_part($3, NULL));
        }
    | ident '(' substr_list ')'
        {
            static const char* const ok[] = {"SUBSTRING", "SUBSTR", "MID", NULL};
            gram_name_check(info, $1, ok, &@$, "SUBSTR");
            $$ = gram_ident_append($1, gram_call_part($3, NULL));
        }
    | ident '(' BOTH trim_list ')'
        {
            static const char* const ok[] = {"TRIM", NULL};
            gram_name_check(info, $1, ok, &@$, "TRIM");
            $$ = gram_ident_append($1, gram_call_part($4, NULL));
        }
    | ident '(' LEADING trim_list ')'
        {
            static const char* const ok[] = {"TRIM", NULL};
            gram_name_check(info, $1, ok, &@$, "LTRIM");
            $$ = gram_ident_append($1, gram_call_part($4, NULL));
        }
    | ident '(' TRAILING trim_list ')'
        {
            static const char* const ok[] = {"TRIM", NULL};
            gram_name_check(info, $1, ok, &@$, "RTRIM");
            $$ = gram_ident_append($1, gram_call_part($4, NULL));
        }
    | ident '(' trim_list ')'
        {
            static const char* const ok[] = {"TRIM", "SUBSTRING", "SUBSTR", "MID", NULL};
            int which = gram_name_check(info, $1, ok, &@$, NULL);
            List* args = $3;
            // SUBSTRING(s FROM a) arrives as (a, s): the substring names take it back.
            if (which >= 1 && length(args) == 2) args = lappend(gram_list1(nth(1, args)), lfirst(args));
            $$ = gram_ident_append($1, gram_call_part(args, NULL));
        }
    | ident '(' func_params SEPARATOR Sconst ')'
        {
            static const char* const ok[] = {"GROUP_CONCAT", NULL};
            gram_name_check(info, $1, ok, &@$, NULL);
            $$ = gram_ident_append($1, gram_call_part(lcons(gram_str_const($5, NULL), $3), NULL));
        }
    ;

/* Actual parameters: values and name => value items. */
func_params:
      %empty                        { $$ = NULL; }
    | func_param_list               { $$ = $1; }
    /* A comma before the first parameter: the missing parameter queues 578. */
    | ',' func_param_list           { GRAM_POS_ERROR(info, @$, ERR_BAD_PARAMETER); $$ = $2; }
    ;

func_param_list:
      func_param                    { $$ = gram_list1($1); }
    | func_param_list ',' func_param { $$ = lappend($1, $3); }
    ;

func_param:
      b_expr                        { $$ = $1; }
    | ColId '=' '>' b_expr
        {
            NamedParam* p = PN_NEW(NamedParam);
            p->name = $1;
            p->value = $4;
            gram_set_span(p, @$);
            $$ = (Node*)p;
        }
    ;

within_group_clause:
      %empty                        { $$ = NULL; }
    | WITHIN _GROUP '(' ORDER BY sortby_list ')'  { $$ = $6; }
    ;

position_list:
      b_expr _IN b_expr             { $$ = lappend(gram_list1($3), $1); }
    ;

substr_list:
      b_expr FROM b_expr FOR b_expr { $$ = lappend(lappend(gram_list1($1), $3), $5); }
    | b_expr FOR b_expr FROM b_expr { $$ = lappend(lappend(gram_list1($1), $5), $3); }
    | b_expr FOR b_expr             { $$ = lappend(lappend(gram_list1($1), gram_int_const(1, NULL)), $3); }
    ;

trim_list:
      b_expr FROM b_expr            { $$ = lappend(gram_list1($3), $1); }
    | FROM b_expr                   { $$ = gram_list1($2); }
    ;

dt_unit:
      _YEAR                         { $$ = 0; }
    | _QUARTER                      { $$ = 1; }
    | _MONTH                        { $$ = 2; }
    | _WEEK                         { $$ = 3; }
    | _DAY                          { $$ = 4; }
    | _HOUR                         { $$ = 5; }
    | _MINUTE                       { $$ = 6; }
    | _SECOND                       { $$ = 7; }
    | _MICROSECOND                  { $$ = 9; }
    ;

fmt_unit:
      _DATE                         { $$ = 0; }
    | DATETIME                      { $$ = 1; }
    | TIMESTAMP                     { $$ = 1; }
    | TIME                          { $$ = 2; }
    ;

/* The operand of x IN y written without parentheses. */
in_expr:
      in_expr_name                  { $$ = $1; }
    | CAST '(' b_expr AS STypename ')'
        {
            CastExpr* c = PN_NEW(CastExpr);
            c->expr = $3;
            c->type = $5;
            gram_set_span(c, @$);
            $$ = (Node*)c;
        }
    | USER                          { $$ = gram_ident("CURRENT_USER", &@$); }
    | AexprConst                    { $$ = $1; }
    | case_expr                     { $$ = $1; }
    ;

in_expr_name:
      ColId                         { $$ = gram_ident($1, &@$); }
    | in_expr_name '.' ColLabel     { $$ = gram_ident_append($1, gram_ident($3, NULL)); gram_set_span($$, @$); }
    | in_expr_name '(' func_params ')' { $$ = gram_ident_append($1, gram_call_part($3, NULL)); }
    ;

/* ---- windows */
opt_win_parti:
      %empty                        { $$ = NULL; }
    | PARTITION BY expr_list        { $$ = $3; }
    ;

opt_win_order:
      %empty                        { $$ = NULL; }
    | ORDER BY sortby_list          { $$ = $3; }
    ;

opt_win_range:
      %empty                        { $$ = NULL; }
    | ROWS window_extent            { $$ = $2; ((WindowExpr*)$$)->frame |= 4; }
    | RANGE window_extent           { $$ = $2; ((WindowExpr*)$$)->frame |= 2; }
    ;

window_extent:
      row_range
        {
            WindowExpr* w = (WindowExpr*)$1;
            if (w->frame & (0x80 | 0x2000)) add_parse_error(ERR_BAD_WINDOW_RANGE);
            w->frame |= 0x400;
            $$ = $1;
        }
    | BETWEEN row_range AND row_range
        {
            WindowExpr* r1 = (WindowExpr*)$2;
            WindowExpr* r2 = (WindowExpr*)$4;
            int32_t bits = (r2->frame << 1) | r1->frame;
            // One message however many of the checks fire.
            if ((bits & 0x80) || (bits & 0x1200) == 0x1200 || ((bits & 0x2000) && (bits & 0x1440)))
                add_parse_error(ERR_BAD_WINDOW_RANGE);
            r1->end_value = r2->start_value;
            r1->end_expr = r2->start_expr;
            r1->frame = bits | 0x10;
            $$ = $2;
        }
    ;

row_range:
      UNBOUNDED PRECEDING           { $$ = gram_bound(0x20, (int32_t)0x80000001, NULL, NULL); }
    | UNBOUNDED FOLLOWING           { $$ = gram_bound(0x80, 0x7FFFFFFF, NULL, NULL); }
    | CURRENT ROW                   { $$ = gram_bound(0x200, 0, NULL, NULL); }
    | b_expr PRECEDING              { $$ = gram_bound(0x800, 0, $1, NULL); }
    | b_expr FOLLOWING              { $$ = gram_bound(0x2000, 0, $1, $1); }
    ;

/* ---- CASE family */
case_expr:
      CASE case_arg when_clause_list case_default _END
        { $$ = gram_case($2, $3, $4, &@$); }
    | DECODE '(' case_arg ',' decode_list ')'
        { $$ = gram_case($3, $5, NULL, &@$); }
    | DECODE '(' case_arg ',' decode_list ',' b_expr ')'
        { $$ = gram_case($3, $5, $7, &@$); }
    | NVL '(' b_expr ',' b_expr ')'         { $$ = gram_nvl(0, $3, $5, NULL, &@$); }
    | NVL2 '(' b_expr ',' b_expr ',' b_expr ')' { $$ = gram_nvl(0, $3, $7, $5, &@$); }
    | IFNULL '(' b_expr ',' b_expr ')'      { $$ = gram_nvl(1, $3, $5, NULL, &@$); }
    | NULLIF '(' b_expr ',' b_expr ')'
        {
            Node* eq = gram_oper(0, "=", $3, $5, NULL);
            ConstExpr* null_const = PN_NEW(ConstExpr);
            null_const->value_kind = T_Null;
            $$ = gram_case(NULL, gram_list1(gram_when(eq, (Node*)null_const, NULL)), $3, &@$);
        }
    | IF '(' bool_expr ',' b_expr ',' b_expr ')'
        {
            IfExpr* e = PN_NEW(IfExpr);
            e->cond = $3;
            e->then = $5;
            e->else_ = $7;
            gram_set_span(e, @$);
            $$ = (Node*)e;
        }
    | COALESCE '(' expr_list ')'
        {
            List* whens = NULL;
            for (List* c = $3; c; c = c->next)
                whens = lappend(whens, gram_when(gram_oper(5, NULL, (Node*)lfirst(c), NULL, NULL),
                                                 (Node*)lfirst(c), NULL));
            $$ = gram_case(NULL, whens, NULL, &@$);
        }
    ;

when_clause_list:
      when_clause                   { $$ = gram_list1($1); }
    | when_clause_list when_clause  { $$ = lappend($1, $2); }
    ;

when_clause:
      WHEN bool_expr THEN b_expr    { $$ = gram_when($2, $4, &@$); }
    ;

decode_list:
      b_expr ',' b_expr             { $$ = gram_list1(gram_when($1, $3, NULL)); }
    | decode_list ',' b_expr ',' b_expr { $$ = lappend($1, gram_when($3, $5, NULL)); }
    ;

case_default:
      %empty                        { $$ = NULL; }
    | ELSE b_expr                   { $$ = $2; }
    ;

case_arg:
      %empty                        { $$ = NULL; }
    | b_expr                        { $$ = $1; }
    ;

/* ---- literals and parameters */
AexprConst:
      ICONST                        { $$ = gram_int_const($1, &@$); }
    | FCONST
        {
            ConstExpr* c = gram_const(T_Numeric, &@$);
            c->value.str = $1;
            $$ = (Node*)c;
        }
    | multi_sconst %prec LOWER_THAN_SCONST { $$ = gram_str_const($1, &@$); }
    | BITCONST
        {
            ConstExpr* c = gram_const(T_BitString, &@$);
            c->value.str = $1;
            $$ = (Node*)c;
        }
    | INTERVAL Sconst opt_interval      { $$ = gram_interval_const($2, $3, &@$); }
    | INTERVAL '+' Sconst opt_interval  { $$ = gram_interval_const($3, $4, &@$); }
    | INTERVAL '-' Sconst opt_interval  { $$ = gram_interval_const(gram_negate_text($3), $4, &@$); }
    | INTERVAL ICONST opt_interval
        {
            ConstExpr* c = (ConstExpr*)gram_interval_const(NULL, $3, &@$);
            c->value_kind = T_Integer;
            c->value.ival = $2;
            $$ = (Node*)c;
        }
    | INTERVAL '-' ICONST opt_interval
        {
            ConstExpr* c = (ConstExpr*)gram_interval_const(NULL, $4, &@$);
            c->value_kind = T_Integer;
            c->value.ival = (int32_t)(0u - (uint32_t)$3);
            $$ = (Node*)c;
        }
    | _TRUE                         { $$ = gram_bool_const(1, &@$); }
    | _FALSE                        { $$ = gram_bool_const(0, &@$); }
    | _NULL                         { $$ = (Node*)gram_const(T_Null, &@$); }
    ;

/* Adjacent string literals are one literal. */
multi_sconst:
      Sconst                        { $$ = $1; }
    | multi_sconst Sconst           { $$ = gram_concat($1, $2); }
    ;

Param:
      '?'
        {
            ParamRef* p = PN_NEW(ParamRef);
            gram_set_span(p, @$);
            $$ = (Node*)p;
        }
    ;
