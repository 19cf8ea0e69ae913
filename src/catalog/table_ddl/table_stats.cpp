// table_stats.cpp: statistics of key columns derived from the table's unique indexes.
#include "catalog/table_ddl/table_stats.h"

#include "catalog/tables/index_text.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"

namespace {

// The field whose values the index holds once each, -1 when it is none.
int unique_field(Table* t, Index* idx) {
    if (!idx || !(idx->IS_PRIMARY || idx->IS_UNIQUE) || idx->key_num != 1) return -1;
    const IdxCol& c = idx->cols[0];
    if (c.expr || key_tree(idx, 0) || c.field_no < 0 || c.field_no >= t->field_num) return -1;
    return c.field_no;
}

void unique_column(Table* t, Index* idx) {
    int f = unique_field(t, idx);
    if (f < 0) return;
    t->fields[f].repeat_rate = 1;
    t->fields[f].dispersion = double(table_record_num(t));
}

}  // namespace

void compute_field_repeat(Table* table) {
    unique_column(table, table->iot_index);
    for (List* c = table->indexes; c; c = lnext(c)) unique_column(table, static_cast<Index*>(lfirst(c)));
}

bool is_unique_key_column(Table* table, int field) {
    if (unique_field(table, table->iot_index) == field) return true;
    for (List* c = table->indexes; c; c = lnext(c))
        if (unique_field(table, static_cast<Index*>(lfirst(c))) == field) return true;
    return false;
}
