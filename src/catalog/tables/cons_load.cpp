// cons_load.cpp: a table's constraints from SYS_CONSTRAINTS and the lookup of the
// primary or unique index that backs a key.
#include <string.h>

#include "catalog/systables/cscan.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/table/table_cons.h"

namespace {

bool is_action(char c) { return c == 'n' || c == 'r' || c == 'c' || c == 'u' || c == 'd'; }

char match_of(char c) { return c == 'F' || c == 'P' ? c : 'U'; }

}  // namespace

void load_constraints(Table* t, int table_id) {
    OMVar k = cata_i4_key(table_id);
    CScan s(t->hdr.db_id, sys_tables[SYSTAB_CONSTRAINTS], "TABLE_ID", &k, false);
    if (!s.begin()) return;
    while (s.next()) {
        char type = get_field_char(&s, "CONS_TYPE");
        if (type != 'P' && type != 'U' && type != 'C' && type != 'F') continue;
        ConsRow row{};
        row.name = get_field_str(&s, "CONS_NAME");
        row.type = type;
        row.define = get_field_str(&s, "DEFINE");
        row.ref_table_id = get_field_i4(&s, "REF_TABLE_ID");
        row.match_type = match_of(get_field_char(&s, "MATCH_TYPE"));
        char up = get_field_char(&s, "UPDATE_ACTION"), del = get_field_char(&s, "DELETE_ACTION");
        row.update_action = is_action(up) ? up : 'n';
        row.delete_action = is_action(del) ? del : 'n';
        row.deferred = t->kind == TAB_HEAP && get_field_bool(&s, "DEFERRABLE") && get_field_bool(&s, "INITDEFERRED");
        row.enable = get_field_bool(&s, "ENABLE");
        row.valid = get_field_bool(&s, "VALID");
        Constraint* c = nullptr;
        if (type == 'C') {
            c = row.define ? table_load_ops->make_check_val(t, row.define) : nullptr;
            // the entry answers to its name like the key and foreign-key entries do
            if (c && !c->name && row.name) c->name = mc_strdup(t->hdr.mem, row.name);
            // a disabled check is not tested by the row roads; the row only turns an entry
            // off, never on one its maker left off
            if (c && !row.enable) c->enabled = 0;
        } else if (type == 'F') {
            c = table_load_ops->make_constraint(t, row, nullptr);
        } else {
            Index* idx = find_puk_index(t, row.define);
            if (idx) c = table_load_ops->make_constraint(t, row, idx);
        }
        if (c) t->constraints = mc_lappend(t->hdr.mem, t->constraints, c);
    }
    load_fk_mirrors(t);
}
