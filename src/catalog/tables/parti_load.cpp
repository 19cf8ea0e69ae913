// parti_load.cpp: a table's partitions from SYS_PARTIS and SYS_SUBPARTIS (names,
// bounds, online bits, store-chain heads), the comma-separated key-name lists of the
// catalog rows, the partition lists of a global index, and the partitions appended to a
// loaded table.
#include <string.h>
#include <strings.h>

#include "catalog/systables/cscan.h"
#include "catalog/tables/insert_ctls.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_load_int.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"

// Reads one name starting at *pos, moves *pos past it and its comma, and returns out, or null once
// only blanks and commas remain. Callers loop with the same pos. The function checks no size, so
// out needs room for the longest name plus its terminator.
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
            if (*p == '"') {
                // A doubled quote stands for one quote inside the name, and a single one ends it:
                // "a""b",c yields a"b and then c. Commas and blanks between the quotes belong to
                // the name.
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
    // One more than the number of commas. Commas inside quoted names count too, so this can exceed
    // the number of keys: "x,y",z gives 3 for 2 names.
    int cap = 1;
    for (const char* p = text; *p; p++)
        if (*p == ',') cap++;
    auto* keys = static_cast<int32_t*>(mc_alloc0(t->hdr.mem, sizeof(int32_t) * size_t(cap)));
    // A name is never longer than the whole text, so this buffer fits whichever one is read.
    char* out = static_cast<char*>(mc_alloc0(curr_mem(), strlen(text) + 1));
    int pos = 0;
    while (next_key_name(text, &pos, out)) {
        int f = get_field_no(t, out);
        // A dropped column still has a field number, so it is tested separately and reported as
        // missing.
        if (f < 0 || t->fields[f].deleted) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, out);
        if (*count < cap) keys[(*count)++] = f;
    }
    return keys;
}

namespace {

// The bound of one partition: none for the catch-all MAXVALUES / OTHERVALUES entry.
OMVar* load_parti_bound(Table* t, const int32_t* keys, int key_num, const char* text, MemCtx* mem) {
    if (!text || !*text) return nullptr;
    if (strcasecmp(text, "MAXVALUES") == 0 || strcasecmp(text, "OTHERVALUES") == 0) return nullptr;
    return table_load_ops->parse_parti_key(t, keys, key_num, text, mem);
}

}  // namespace

// Names, bounds and (when heads is given) the store-chain heads of the partitions of one
// object from rows keyed by key_col = id; rows outside 0..count - 1 are ignored.
void load_parti_rows(Table* t, int systab, const char* key_col, int id, const PartiLoad& in, PartiOut& out) {
    MemCtx* mem = t->hdr.mem;
    // The arrays start zeroed, so a partition without a row keeps a null name, a null bound and
    // heads of 0.
    out.names = static_cast<char**>(mc_alloc0(mem, sizeof(char*) * size_t(in.count)));
    out.bounds = static_cast<OMVar**>(mc_alloc0(mem, sizeof(OMVar*) * size_t(in.count)));
    if (in.online) out.online = static_cast<uint8_t*>(mc_alloc0(mem, size_t(in.count + 7) / 8));
    // Heads are grouped by partition, per entries each: with per 4, partition 2 owns entries 8 to
    // 11.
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
        // Bit p % 8 of byte p / 8, so partition 10 is bit 2 of byte 1.
        if (in.online && get_field_bool(&s, "ONLINE")) out.online[p / 8] |= uint8_t(1u << (p % 8));
        if (in.heads) {
            const uint8_t* b = get_field_bin(&s, "GSTO_NOS");
            // The column packs 4-byte store numbers. A longer list is cut to per so that it cannot
            // run into the next partition's entries; a shorter one leaves the rest 0.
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
    // Sub-partition rows supply only names and bounds, shared by all partitions. Their store
    // chains already came with the partition rows, which hold subparti_num heads each.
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

namespace {

// SYS_TABLES.PARTI_NUM of the table as committed now; 0 when its row is gone.
int stored_parti_num(Table* t) {
    OMVar k = cata_i4_key(t->hdr.obj_id);
    CScan s(t->hdr.db_id, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
    if (!s.begin() || !s.next()) return 0;
    return get_field_i4(&s, "PARTI_NUM");
}

// Copies the first old_n elements and leaves the rest zero. The old array is not freed, and n of 0
// still allocates one element.
template <typename T>
T* grown(MemCtx* mem, const T* old, int old_n, int n) {
    auto* a = static_cast<T*>(mc_alloc0(mem, sizeof(T) * size_t(n > 0 ? n : 1)));
    if (old && old_n > 0) memcpy(a, old, sizeof(T) * size_t(old_n));
    return a;
}

// The large-object chains of the partitions from first on, for every column.
void append_lob_stores(Table* t, int first, int n, int subs) {
    for (int k = 0; t->lob_cols && k < t->lob_field_num; k++) {
        LobCol& l = t->lob_cols[k];
        if (!l.present) continue;
        // With first 3, n 5 and 2 sub-partitions, 6 heads are copied into an array of 10 and
        // partition 3 starts at entry 6.
        uint32_t* heads = grown(t->hdr.mem, l.gsto_nos, first * subs, n * subs);
        OMVar kt = cata_i4_key(t->hdr.obj_id), kc = cata_i4_key(l.field_no);
        CScan s(t->hdr.db_id, sys_tables[SYSTAB_LOBS], "TABLE_ID", &kt, false);
        s.add_key("COL_NO", &kc);
        if (s.begin())
            while (s.next()) {
                int p = get_field_i4(&s, "PARTI_NO");
                // Known partitions keep the heads copied above; only the added ones are taken from
                // the rows.
                if (p < first || p >= n) continue;
                const uint8_t* b = get_field_bin(&s, "LOB_GSTOS");
                int c = b ? get_field_len(&s, "LOB_GSTOS") / 4 : 0;
                if (c > subs) c = subs;
                if (c > 0) memcpy(&heads[p * subs], b, size_t(c) * 4);
            }
        l.gsto_nos = heads;
    }
}

// The slots of a local index's partitions from first on, opened over their chains.
void append_index_slots(Table* t, Index* idx, int first, int n) {
    int subs = idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1;
    PartiLoad in{n, subs, t->parti_keys, t->parti_key_num, "PARTI_NO", "PARTI_NAME", "PARTI_VAL", false, true};
    PartiOut out{};
    load_parti_rows(t, SYSTAB_IDX_PARTIS, "INDEX_ID", idx->index_id, in, out);
    IdxPartSlot* slots = grown(t->hdr.mem, idx->slots, first * subs, n * subs);
    // The index gets the new array before the loop because open_part receives the index and a slot
    // number, not the slot.
    idx->slots = slots;
    for (int i = first * subs; i < n * subs; i++) {
        slots[i].head = out.heads ? out.heads[i] : 0;
        // One part that fails to open turns off the whole index, yet the loop still goes on to the
        // remaining parts.
        if (!open_part(idx, i, slots[i].head)) idx->valid = idx->ready = 0;
    }
}

}  // namespace

// Returns how many partitions were added, 0 when the table is unpartitioned, temporary or not a
// heap, or when the stored count is not above the loaded one. New arrays are completed first, then
// the local indexes are extended, and the table's own fields are switched last.
int append_table_partis(Table* t) {
    if (t->parti_type == 0 || t->kind != TAB_HEAP || t->temp_type != 0) return 0;
    const int first = t->parti_num, n = stored_parti_num(t);
    if (n <= first) return 0;
    const int subs = t->subparti_num > 0 ? t->subparti_num : 1;
    MemCtx* mem = t->hdr.mem;
    PartiLoad in{n, subs, t->parti_keys, t->parti_key_num, "PARTI_NO", "PARTI_NAME", "PARTI_VAL", true, true};
    PartiOut out{};
    load_parti_rows(t, SYSTAB_PARTIS, "TABLE_ID", t->hdr.obj_id, in, out);
    // The partitions already known keep their entries; arrays readers may still hold
    // stay allocated with the table.
    for (int p = 0; p < first; p++) {
        // load_parti_rows filled entries from 0 up, so those below first are put back to the
        // loaded values.
        out.names[p] = t->parti_names ? t->parti_names[p] : nullptr;
        out.bounds[p] = t->parti_bounds ? t->parti_bounds[p] : nullptr;
        // Without a loaded bitmap a known partition counts as online. The bit is set or cleared
        // explicitly because the row just read may disagree.
        bool on = !t->parti_online || (t->parti_online[p / 8] >> (p % 8)) & 1;
        out.online[p / 8] = uint8_t(on ? out.online[p / 8] | (1u << (p % 8)) : out.online[p / 8] & ~(1u << (p % 8)));
    }
    if (t->gsto_nos) memcpy(out.heads, t->gsto_nos, sizeof(uint32_t) * size_t(first * subs));
    int64_t* rows = grown(mem, t->parti_rec_nums, first * subs, n * subs);
    append_lob_stores(t, first, n, subs);
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        // Partitions of the table add slots only to local indexes, whose parts match the table's
        // one to one.
        if (!idx->IS_LOCAL || idx->PARTI_TYPE == 0) continue;
        append_index_slots(t, idx, first, n);
        idx->parti_names = out.names;
        idx->parti_bounds = out.bounds;
        idx->PARTI_NUM = n;
    }
    t->parti_names = out.names;
    t->parti_bounds = out.bounds;
    t->parti_online = out.online;
    t->gsto_nos = out.heads;
    t->parti_rec_nums = rows;
    // The count is raised after the arrays, so a part number below it has an entry in each of
    // them.
    t->parti_num = n;
    // The control array is sized by partition count, so it is built anew rather than refilled, and
    // only after parti_num and gsto_nos hold their new values.
    if (t->hotspot_num >= 2) build_insert_ctls(t);
    return n - first;
}
