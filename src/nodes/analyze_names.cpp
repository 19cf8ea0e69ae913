// analyze_names.cpp: std_name (the quoted form of a dotted name), quote_name (one name
// quoted for SQL the server builds) and the display name of analysed column expressions.
// No state; callers size the buffer with std_name_size. Design: nodes/README.md ("Analysed records").
#include "nodes/analyze_names.h"

#include <string.h>

#include "core/base/memctx.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"

// Builds quoted and display names from plain texts and analysed expressions, and converts between
// identifier chains and dotted text. std_name splits at a full stop while quote_name keeps it
// inside one identifier, so the choice between them decides which object a text names; both turn
// the byte 0x01 back into a full stop. std_name_size has to be called first to size the buffer of
// the char* form of std_name. Some results are new memory of the current context, while
// get_expr_name and get_orig_expr hand out pointers into the tree they were given.
size_t std_name_size(const char* name) { return strlen(name) * 3 + 3; }

char* std_name(const char* name, char* buf) {
    char* p = buf;
    *p++ = '"';
    // S.T comes out as "S"."T": the outer quotes frame the whole text and the full stop closes one
    // part and opens the next.
    for (const char* s = name; *s; s++) {
        char c = *s;
        if (c == '"') {
            *p++ = '"';
            *p++ = '"';
        } else if (c == '.') {
            *p++ = '"';
            *p++ = '.';
            *p++ = '"';
        } else if (c == '\x01') {
            *p++ = '.';
        } else {
            *p++ = c;
        }
    }
    *p++ = '"';
    *p = 0;
    return buf;
}

std::string std_name(const char* name) {
    std::string out(std_name_size(name), '\0');
    // The string starts at the worst-case size and is cut to what was written.
    out.resize(strlen(std_name(name, out.data())));
    return out;
}

std::string quote_name(const char* name) {
    std::string out = "\"";
    for (const char* s = name ? name : ""; *s; s++) {
        if (*s == '"') out += '"';
        out += *s == '\x01' ? '.' : *s;
    }
    out += '"';
    return out;
}

// Each part is quoted by itself, so the joining full stop is the one outside quotes.
std::string quote_name(const char* schema, const char* object) { return quote_name(schema) + "." + quote_name(object); }

char* get_detail_expr_name(const Expr* expr) {
    const char* table = nullptr;
    const char* field = expr->name;
    if (expr->tag == T_ExprColumn) {
        const ExprAttr* a = static_cast<const ExprAttr*>(expr);
        if (a->field_name) field = a->field_name;
        // Pseudo columns (negative field numbers) are shown without a qualifier.
        if (a->field_no >= 0) {
            // The alias hides the table name, as it does in SQL; an empty qualifier counts as
            // none.
            table = a->rel && a->rel->alias && a->rel->alias[0] ? a->rel->alias : a->table_name;
            if (table && !table[0]) table = nullptr;
        }
    }
    if (!field) field = "";
    // lt includes the full stop. For T.C1 lt is 2 and lf is 2, so 5 bytes hold the text and its
    // NUL.
    size_t lt = table ? strlen(table) + 1 : 0, lf = strlen(field);
    char* out = static_cast<char*>(mc_alloc(curr_mem(), lt + lf + 1));
    if (table) {
        memcpy(out, table, lt - 1);
        out[lt - 1] = '.';
    }
    memcpy(out + lt, field, lf + 1);
    return out;
}

// The result belongs to the expression or is a constant; the caller must not free or change it.
const char* get_expr_name(const Expr* expr) {
    if (!expr) return "";
    if (expr->name && expr->name[0]) return expr->name;
    if (expr->tag == T_ExprColumn) {
        const ExprAttr* a = static_cast<const ExprAttr*>(expr);
        if (a->field_no < 0) return a->field_name ? a->field_name : "";
        const Relation* r = a->rel;
        if (r && a->field_no < r->col_count && r->columns[a->field_no]) {
            const RelColumn* c = r->columns[a->field_no];
            // Once a slot is found its names decide: with neither alias nor name the answer is "",
            // and field_name is not tried.
            if (c->alias) return c->alias;
            if (c->name) return c->name;
            return "";
        }
        return a->field_name ? a->field_name : "";
    }
    if (expr->tag == T_ExprRownum) return "ROWNUM";
    return "";
}

Expr* get_orig_expr(Expr* expr) {
    if (!expr || expr->tag != T_ExprColumn) return nullptr;
    ExprAttr* a = static_cast<ExprAttr*>(expr);
    Relation* r = a->rel;
    if (a->field_no < 0 || !r || a->field_no >= r->col_count || !r->columns[a->field_no]) return expr;
    Expr* under = r->columns[a->field_no]->expr;
    // Goes down one level per call; an alias stops it because the column is then known by the
    // alias.
    if (!under || under == expr || r->alias) return expr;
    if (r->tag == T_RSubQry && reinterpret_cast<RSubQry*>(r)->view) return expr;
    return under;
}

char* ident2names(const Ident* ident) {
    size_t n = 8;
    // Must stop under the same condition as the copying loop below, or the buffer would not fit.
    // The 4 added per part covers its full stop.
    for (const Ident* p = ident; p && p->kind != 5 && p->name; p = p->next) n += strlen(p->name) + 4;
    char* out = static_cast<char*>(mc_alloc(curr_mem(), n));
    char* w = out;
    for (const Ident* p = ident; p && p->kind != 5 && p->name; p = p->next) {
        if (w != out) *w++ = '.';
        size_t len = strlen(p->name);
        memcpy(w, p->name, len);
        w += len;
    }
    *w = 0;
    return out;
}

Ident* names2ident(const char* text) {
    // The names of the chain point into this one copy, which is cut at its full stops, so they
    // live and die together. "a..b" gives three parts with an empty middle one; a null or empty
    // text gives one part with an empty name.
    char* copy = mc_strdup(curr_mem(), text ? text : "");
    Ident* first = nullptr;
    Ident* last = nullptr;
    for (char* s = copy;;) {
        Ident* id = makeNode(Ident, T_Ident);
        id->name = s;
        if (last) last->next = id;
        else first = id;
        last = id;
        char* dot = strchr(s, '.');
        if (!dot) break;
        *dot = 0;
        s = dot + 1;
    }
    return first;
}
