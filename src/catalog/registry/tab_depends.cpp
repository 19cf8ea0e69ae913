// tab_depends.cpp: rebuild_tab_depends: a table's own SYS_DEPENDS rows, derived again
// from its foreign keys, column defaults and check constraints. Rows on user-defined
// types (its column types) are not derived here and stay (DESIGN-cache.md "Dependencies").
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "catalog/registry/depends.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "storage/table/table.h"

namespace {

// A text that can name no object: a number, a quoted string, NULL, TRUE or FALSE.
bool is_plain_literal(const char* text) {
    // The test errs towards false: a text wrongly refused only costs an analysis, while one
    // wrongly accepted would lose its dependencies.
    const char* p = text;
    while (isspace(uint8_t(*p))) p++;
    const char* end = p + strlen(p);
    while (end > p && isspace(uint8_t(end[-1]))) end--;
    size_t n = size_t(end - p);
    if (n == 0) return true;
    // The length must match too, so "null" passes but "NULLIF(a, b)" does not.
    for (const char* w : {"NULL", "TRUE", "FALSE"})
        if (n == strlen(w) && strncasecmp(p, w, n) == 0) return true;
    if (*p == '\'') {
        // A doubled quote stays inside the string; the first single one closes it and must be the
        // last character. So 'a''b' is a literal, while 'a' || f() stops at the quote after a and
        // is not.
        for (const char* q = p + 1; q < end; q++) {
            if (*q != '\'') continue;
            if (q + 1 < end && q[1] == '\'') {
                q++;
                continue;
            }
            return q + 1 == end;
        }
        return false;
    }
    const char* q = p;
    if (*q == '+' || *q == '-') q++;
    // One flag covers the digits on both sides of the point: "5." and ".5" pass, a lone "." or "-"
    // fails. An exponent needs digits of its own, so "1e+" is refused.
    bool digits = false;
    while (q < end && isdigit(uint8_t(*q))) q++, digits = true;
    if (q < end && *q == '.') {
        q++;
        while (q < end && isdigit(uint8_t(*q))) q++, digits = true;
    }
    if (digits && q < end && (*q == 'e' || *q == 'E')) {
        q++;
        if (q < end && (*q == '+' || *q == '-')) q++;
        bool exp = false;
        while (q < end && isdigit(uint8_t(*q))) q++, exp = true;
        if (!exp) return false;
    }
    return digits && q == end;
}

// A missing row is told through found, not through an owner of 0.
int owner_of(int db, int table_id, bool* found) {
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
    *found = s.begin() && s.next();
    return *found ? get_field_i4(&s, "USER_ID") : 0;
}

}  // namespace

void rebuild_tab_depends(int db, int, int table_id) {
    bool found = false;
    int owner = owner_of(db, table_id, &found);
    if (!found) return;
    {
        // Old rows go before any are registered, or the new ones would be deleted with them; the
        // block also ends this scan first.
        OMVar k = cata_i4_key(table_id);
        CScan s(db, sys_tables[SYSTAB_DEPENDS], "OBJ_ID2", &k, true);
        if (s.begin())
            while (s.next())
                if (get_field_i4(&s, "OBJ_TYPE1") != OBJ_TYPE_UDT) s.remove();
    }
    OMVar k = cata_i4_key(table_id);
    CScan cons(db, sys_tables[SYSTAB_CONSTRAINTS], "TABLE_ID", &k, false);
    if (cons.begin())
        while (cons.next()) {
            char type = get_field_char(&cons, "CONS_TYPE");
            if (type == 'F') {
                int ref = get_field_i4(&cons, "REF_TABLE_ID");
                bool ref_found = false;
                int ref_owner = owner_of(db, ref, &ref_found);
                // A referenced table with no SYS_TABLES row has no owner to record and is passed
                // over.
                if (ref_found) reg_depend(db, OBJ_TYPE_TABLE, ref_owner, ref, OBJ_TYPE_TABLE, owner, table_id);
            } else if (type == 'C') {
                const char* text = get_field_str(&cons, "DEFINE");
                // Skipping literals here also lets a table with only such texts be rebuilt while
                // the default tab_depend_ops, which refuses every call, is in place.
                if (text && !is_plain_literal(text)) tab_depend_ops->reg_expr_depends(db, owner, table_id, text, true);
            }
        }
    CScan cols(db, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &k, false);
    if (cols.begin())
        while (cols.next()) {
            // A column marked deleted still has its row, but its default must not tie the table to
            // other objects.
            if (get_field_bool(&cols, "DELETED")) continue;
            const char* text = get_field_str(&cols, "DEF_VAL");
            if (text && !is_plain_literal(text)) tab_depend_ops->reg_expr_depends(db, owner, table_id, text, false);
        }
}
