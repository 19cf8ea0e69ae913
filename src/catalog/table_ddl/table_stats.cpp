// table_stats.cpp: statistics of key columns derived from the table's unique indexes.
#include "catalog/table_ddl/table_stats.h"

#include "catalog/table_ddl/index_text.h"
#include "core/list.h"
#include "storage/btree/btidx.h"

namespace {

void unique_column(Table* t, Index* idx) {
    if (!idx || !(idx->IS_PRIMARY || idx->IS_UNIQUE) || idx->key_num != 1) return;
    const IdxCol& c = idx->cols[0];
    if (c.expr || key_tree(idx, 0) || c.field_no < 0 || c.field_no >= t->field_num) return;
    TField& f = t->fields[c.field_no];
    f.repeat_rate = 1;
    f.dispersion = double(table_record_num(t));
}

}  // namespace

void compute_field_repeat(Table* table) {
    unique_column(table, table->iot_index);
    for (List* c = table->indexes; c; c = lnext(c)) unique_column(table, static_cast<Index*>(lfirst(c)));
}
