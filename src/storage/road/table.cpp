// table.cpp: name lookups on a built table descriptor (columns and pseudo columns) and
// column renames announced by other nodes. Design: storage/table/DESIGN-tables.md ("Table descriptors").
#include "storage/table/table.h"

#include <string.h>

#include "core/settings.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"

// Resolves column and index names against a table descriptor, using one shared comparison whose
// case sensitivity follows g_cata_caps. Column lookup tries the table's own columns first and
// falls back to the pseudo columns, so a real column hides a pseudo column of the same name.
const char* const pseudo_field_names[5] = {"ROWID", "ROWVER", "ROWPOS", "TRANID", "ISDEL"};

int cata_name_cmp(const char* a, const char* b) { return g_cata_caps ? astricmp(a, b) : astrcmp(a, b); }

// The result is the negated one-based position in pseudo_field_names, so reordering that array
// renumbers the columns: TRANID at index 3 gives -4.
int32_t get_pseudo_field_no(const char* name) {
    for (int i = 0; i < 5; i++)
        if (cata_name_cmp(name, pseudo_field_names[i]) == 0) return -(i + 1);
    return NO_FIELD;
}

int32_t get_field_no(Table* table, const char* name) {
    // The binary search needs name2fno to hold field_num entries sorted in cata_name_cmp order;
    // without the map, a linear scan skips deleted and unnamed columns.
    if (table->name2fno) {
        int lo = 0, hi = table->field_num - 1;
        while (lo <= hi) {
            int mid = (lo + hi) / 2;
            int c = cata_name_cmp(name, table->name2fno[mid].name);
            if (c == 0) return table->name2fno[mid].field_no;
            if (c < 0) hi = mid - 1;
            else lo = mid + 1;
        }
    } else {
        for (int i = 0; i < table->field_num; i++) {
            const TField& f = table->fields[i];
            if (!f.deleted && f.name && cata_name_cmp(name, f.name) == 0) return i;
        }
    }
    return get_pseudo_field_no(name);
}

void change_col_name(Table* table, int field, const char* name) {
    TField& f = table->fields[field];
    if (f.name) mc_free(f.name);
    // A null name leaves the column unnamed, which the linear scan in get_field_no tolerates.
    f.name = name ? mc_strdup(table->hdr.mem, name) : nullptr;
}

Index* get_index(Table* table, const char* name) {
    if (!name) return nullptr;
    foreach (c, table->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (idx->name && cata_name_cmp(idx->name, name) == 0) return idx;
    }
    return nullptr;
}

Index* get_index(Table* table, int index_id) {
    // An index-organised table is matched against iot_index alone; its indexes list is not
    // searched.
    if (table->kind == TAB_IOT) {
        Index* idx = table->iot_index;
        return idx && idx->index_id == index_id ? idx : nullptr;
    }
    foreach (c, table->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (idx->index_id == index_id) return idx;
    }
    return nullptr;
}
