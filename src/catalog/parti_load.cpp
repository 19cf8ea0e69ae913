// parti_load.cpp: a table's partitions from SYS_PARTIS and SYS_SUBPARTIS (names,
// bounds, online bits, store-chain heads), the comma-separated key-name lists of the
// catalog rows, and the partition lists of a global index.
#include <string.h>
#include <strings.h>

#include "catalog/cscan.h"
#include "catalog/sys_tables.h"
#include "catalog/table_load.h"
#include "catalog/table_load_int.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "storage/btree/btidx.h"

// Turns the text and binary cells of partition catalog rows into arrays held in the table's own
// memory. Key lists are cut up here one name per call, with the caller's pos carrying the place
// between calls, and resolve_key_list maps each name to a field number. load_table_partis runs
// load_parti_rows once for partitions and, for a sub-partitioned table, once more for
// sub-partitions; its bounds are parsed against the key fields already set in the table.
char* next_key_name(const char* text, int* pos, char* out) {
    const char* p = text + *pos;
    while (*p == ' ' || *p == ',') p++;
    if (!*p) {
        *pos = int(p - text);
        return nullptr;
    }
    int n = 0;
    if (*p == '"') {
        for (p++; *p; p++) {
            // A doubled quote inside a quoted name stands for one quote: "a""b" yields a"b. A
            // single one ends the name, so commas and spaces before it belong to the name.
            if (*p == '"') {
                if (p[1] != '"') {
                    p++;
                    break;
                }
                p++;
            }
            out[n++] = *p;
        }
    } else {
        while (*p && *p != ',' && *p != ' ') out[n++] = *p++;
    }
    out[n] = 0;
    while (*p == ' ') p++;
    if (*p == ',') p++;
    *pos = int(p - text);
    return out;
}

int32_t* resolve_key_list(Table* t, const char* text, int* count) {
    *count = 0;
    if (!text || !*text) return nullptr;
    // Commas plus one is the room for a comma-separated list. A comma inside quotes only makes it
    // larger: a,"b,c" gives 3 slots for 2 names.
    int cap = 1;
    for (const char* p = text; *p; p++)
        if (*p == ',') cap++;
    auto* keys = static_cast<int32_t*>(mc_alloc0(t->hdr.mem, sizeof(int32_t) * size_t(cap)));
    // Scratch for one name; no name can outgrow the whole text, so its length plus the NUL is
    // enough.
    char* out = static_cast<char*>(mc_alloc0(curr_mem(), strlen(text) + 1));
    int pos = 0;
    while (next_key_name(text, &pos, out)) {
        int f = get_field_no(t, out);
        if (f < 0 || t->fields[f].deleted) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, out);
        if (*count < cap) keys[(*count)++] = f;
    }
    return keys;
}

namespace {

// The bound of one partition: none for the catch-all MAXVALUES / OTHERVALUES entry.
OMVar* load_parti_bound(Table* t, const int32_t* keys, int key_num, const char* text, MemCtx* mem) {
    if (!text || !*text) return nullptr;
    // Null also marks a partition whose row has no bound text, so the two cases look alike to
    // readers of bounds.
    if (strcasecmp(text, "MAXVALUES") == 0 || strcasecmp(text, "OTHERVALUES") == 0) return nullptr;
    return table_load_ops->parse_parti_key(t, keys, key_num, text, mem);
}

}  // namespace

// Names, bounds and (when heads is given) the store-chain heads of the partitions of one
// object from rows keyed by key_col = id; rows outside 0..count - 1 are ignored.
void load_parti_rows(Table* t, int systab, const char* key_col, int id, const PartiLoad& in, PartiOut& out) {
    MemCtx* mem = t->hdr.mem;
    // Zeroed arrays leave a partition without a row with a null name, a null bound, its online bit
    // clear and heads of 0.
    out.names = static_cast<char**>(mc_alloc0(mem, sizeof(char*) * size_t(in.count)));
    out.bounds = static_cast<OMVar**>(mc_alloc0(mem, sizeof(OMVar*) * size_t(in.count)));
    if (in.online) out.online = static_cast<uint8_t*>(mc_alloc0(mem, size_t(in.count + 7) / 8));
    if (in.heads) out.heads = static_cast<uint32_t*>(mc_alloc0(mem, sizeof(uint32_t) * size_t(in.count * in.per)));
    OMVar k = cata_i4_key(id);
    CScan s(t->hdr.db_id, sys_tables[systab], key_col, &k, false);
    if (!s.begin()) return;
    while (s.next()) {
        int p = get_field_i4(&s, in.no_col);
        if (p < 0 || p >= in.count) continue;
        char* name = get_field_str(&s, in.name_col);
        out.names[p] = name ? mc_strdup(mem, name) : nullptr;
        out.bounds[p] = load_parti_bound(t, in.keys, in.key_num, get_field_str(&s, in.val_col), mem);
        // One bit per partition, lowest bit first: partition 10 is bit 2 of byte 1.
        if (in.online && get_field_bool(&s, "ONLINE")) out.online[p / 8] |= uint8_t(1u << (p % 8));
        if (in.heads) {
            const uint8_t* b = get_field_bin(&s, "GSTO_NOS");
            // Each head takes 4 bytes, so a 12-byte cell holds 3; extra ones are cut so they
            // cannot run into the next partition's slots.
            int n = b ? get_field_len(&s, "GSTO_NOS") / 4 : 0;
            if (n > in.per) n = in.per;
            if (n > 0) memcpy(&out.heads[p * in.per], b, size_t(n) * 4);
        }
    }
}

void load_table_partis(Table* t, int) {
    PartiLoad in{t->parti_num, t->subparti_num, t->parti_keys, t->parti_key_num,
                 "PARTI_NO",   "PARTI_NAME",    "PARTI_VAL",   true,
                 true};
    PartiOut out{};
    load_parti_rows(t, SYSTAB_PARTIS, "TABLE_ID", t->hdr.obj_id, in, out);
    t->parti_names = out.names;
    t->parti_bounds = out.bounds;
    t->parti_online = out.online;
    t->gsto_nos = out.heads;
    PartiLoad sin{
        t->subparti_num, 1,    t->subparti_keys, t->subparti_key_num, "SUBPARTI_NO", "SUBPARTI_NAME", "SUBPARTI_VAL",
        false,           false};
    PartiOut sout{};
    if (t->subparti_type) {
        load_parti_rows(t, SYSTAB_SUBPARTIS, "TABLE_ID", t->hdr.obj_id, sin, sout);
        t->subparti_names = sout.names;
        t->subparti_bounds = sout.bounds;
    }
}
