// index_load.cpp: a table's indexes from SYS_INDEXES with their partitions
// (SYS_IDX_PARTIS, SYS_IDX_SUBPARTIS), their parts opened over their stores.
#include <string.h>

#include "catalog/systables/cscan.h"
#include "catalog/tables/index_preload.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_load_int.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx.h"
#include "storage/fulltext/ftidx.h"
#include "txn/lock/lock.h"

namespace {

// Builds the in-memory descriptors of a table's indexes from catalog rows and opens their parts.
// load_index turns the scan's current row into an Index, index_partitions gives one chain head per
// slot (partition x sub-partition), and open_part opens the chain behind each head under its
// locks. open_table_indexes does this for every index row of a table and open_table_index for one
// row, while the reopen functions keep the existing descriptor and only read its parts again. The
// key columns have to be formed and the slot heads filled in before the parts are opened.
constexpr uint64_t STORE_LOCK = 0x50ull << 56;
constexpr uint64_t TABLE_LOCK = 0x30ull << 56;
constexpr int INDEX_BTREE = 0;

// A NULL column stays a null pointer and does not become an empty text. The copy lives in mem, so
// it does not depend on the scan moving to its next row.
char* dup_field(MemCtx* mem, CScan* s, const char* col) {
    char* v = get_field_str(s, col);
    return v ? mc_strdup(mem, v) : nullptr;
}

// Partitioning of the index: a local index shares its table's; a global one reads its
// own key lists and partition rows; an unpartitioned one has the one store GSTO_NO.
uint32_t* index_partitions(Table* t, Index* idx, CScan* s) {
    int type = get_field_i4(s, "PARTI_TYPE");
    if (!type) {
        idx->PARTI_NUM = idx->SUBPARTI_NUM = 1;
        // A one-element array, so that load_index can read heads[slot] the same way for
        // partitioned and unpartitioned indexes.
        auto* head = static_cast<uint32_t*>(mc_alloc0(t->hdr.mem, sizeof(uint32_t)));
        *head = get_field_oid(s, "GSTO_NO");
        return head;
    }
    idx->PARTI_TYPE = type;
    if (idx->IS_LOCAL) {
        // The key, name and bound arrays are the table's own, shared by pointer and not copied: a
        // change made through the index would change the table too.
        idx->PARTI_NUM = t->parti_num;
        idx->SUBPARTI_TYPE = t->subparti_type;
        idx->SUBPARTI_NUM = t->subparti_num;
        idx->parti_key_num = t->parti_key_num;
        idx->parti_keys = t->parti_keys;
        idx->parti_names = t->parti_names;
        idx->parti_bounds = t->parti_bounds;
        idx->subparti_key_num = t->subparti_key_num;
        idx->subparti_keys = t->subparti_keys;
        idx->subparti_names = t->subparti_names;
        idx->subparti_bounds = t->subparti_bounds;
    } else {
        idx->PARTI_NUM = get_field_i4(s, "PARTI_NUM");
        idx->SUBPARTI_TYPE = get_field_i4(s, "SUBPARTI_TYPE");
        // Without sub-partitioning the count is 1 and not 0, because slot counts are the product
        // of both numbers: 4 partitions without sub-partitions give 4 x 1 = 4 slots.
        idx->SUBPARTI_NUM = idx->SUBPARTI_TYPE ? get_field_i4(s, "SUBPARTI_NUM") : 1;
        if (idx->PARTI_NUM < 1) idx->PARTI_NUM = 1;
        if (idx->SUBPARTI_NUM < 1) idx->SUBPARTI_NUM = 1;
        idx->parti_keys = resolve_key_list(t, get_field_str(s, "PARTI_KEY"), &idx->parti_key_num);
        idx->subparti_keys = resolve_key_list(t, get_field_str(s, "SUBPARTI_KEY"), &idx->subparti_key_num);
    }
    PartiLoad in{idx->PARTI_NUM,
                 idx->SUBPARTI_NUM,
                 idx->parti_keys,
                 idx->parti_key_num,
                 "PARTI_NO",
                 "PARTI_NAME",
                 "PARTI_VAL",
                 false,
                 true};
    PartiOut out{};
    // Read for a local index too: its names and bounds come from the table, but the heads are
    // taken from the index's own partition rows.
    load_parti_rows(t, SYSTAB_IDX_PARTIS, "INDEX_ID", idx->index_id, in, out);
    if (!idx->IS_LOCAL) {
        idx->parti_names = out.names;
        idx->parti_bounds = out.bounds;
        if (idx->SUBPARTI_TYPE) {
            PartiLoad sin{idx->SUBPARTI_NUM,
                          1,
                          idx->subparti_keys,
                          idx->subparti_key_num,
                          "SUBPARTI_NO",
                          "SUBPARTI_NAME",
                          "SUBPARTI_VAL",
                          false,
                          false};
            PartiOut sout{};
            // Only names and bounds are taken from these rows; the heads returned below come from
            // the partition rows read before.
            load_parti_rows(t, SYSTAB_IDX_SUBPARTIS, "INDEX_ID", idx->index_id, sin, sout);
            idx->subparti_names = sout.names;
            idx->subparti_bounds = sout.bounds;
        }
    }
    return out.heads;
}

}  // namespace

// Opens one part under the store's S lock and the table's IX lock; false when it did
// not open.
bool open_part(Index* idx, int slot, uint32_t head) {
    // Store numbers start at 1: a part without one has nothing to open.
    if (!index_has_lets(idx->kind) || head == 0) return false;
    uint64_t sl = STORE_LOCK | head;
    // The tag holds the lock class in the top byte, the database in the middle and the table in
    // the low 32 bits: database 2, table 7 gives 0x3000000200000007. The uint32_t casts keep a
    // negative id from spreading its sign over the upper bits.
    uint64_t tl = TABLE_LOCK | uint64_t(uint32_t(idx->db_id)) << 32 | uint32_t(idx->table_id);
    bool ok = false;
    glock(sl, LOCK_S, -1);
    try {
        glock(tl, LOCK_IX, -1);
        try {
            ok = open_index_parti(idx, slot, head);
        } catch (const OMEx&) {
            // An OMEx raised by the opening becomes a plain false, so the table lock is still
            // released below and the caller can mark the index unusable.
            ok = false;
        }
        gunlock(tl, LOCK_IX);
    } catch (...) {
        // A failure to take the table lock arrives here with the store lock held; that lock is
        // given back and the error goes on to the caller.
        gunlock(sl, LOCK_S);
        throw;
    }
    gunlock(sl, LOCK_S);
    return ok;
}

namespace {

Index* load_index(Table* t, CScan* s) {
    MemCtx* mem = t->hdr.mem;
    auto* idx = static_cast<Index*>(mc_alloc0(mem, sizeof(Index)));
    idx->db_id = t->hdr.db_id;
    idx->table_id = t->hdr.obj_id;
    idx->index_id = get_field_i4(s, "INDEX_ID");
    idx->kind = get_field_i4(s, "INDEX_TYPE");
    idx->temporary = t->temp_type;
    idx->table = t;
    idx->mem = create_link_mem(mem, true);
    idx->name = dup_field(mem, s, "INDEX_NAME");
    idx->IS_LOCAL = get_field_bool(s, "IS_LOCAL");
    idx->IS_PRIMARY = get_field_bool(s, "IS_PRIMARY");
    idx->IS_UNIQUE = get_field_bool(s, "IS_UNIQUE");
    idx->SLOW_MODIFY = get_field_bool(s, "SLOW_MODIFY");
    idx->COPY_NUM = t->temp_type ? 1 : t->copy_num;
    idx->iot = t->kind == TAB_IOT;
    idx->auto_parti = t->auto_parti_type != 0;
    idx->keys_text = dup_field(mem, s, "KEYS");
    if (idx->kind == INDEX_FULLTEXT) {
        idx->filter = dup_field(mem, s, "FILTER");
        idx->lexer = dup_field(mem, s, "LEXER");
        idx->word_len = get_field_i4(s, "WORD_LEN");
        char* voc = dup_field(mem, s, "VOCABLE");
        ftidx_load_vocable(idx, voc);
        idx->enable_trans = get_field_bool(s, "ENABLE_TRANS");
    }
    // a key expression names its functions as the index's creator saw them
    with_table_naming(t, [&] { table_load_ops->form_index_keys(t, idx, idx->keys_text ? idx->keys_text : ""); });
    // Must follow the forming of the keys, which creates cols.
    if (idx->kind == INDEX_FULLTEXT && idx->key_num > 0) idx->ft_field_no = idx->cols[0].field_no;
    uint32_t* heads = index_partitions(t, idx, s);
    int slots = idx->PARTI_NUM * idx->SUBPARTI_NUM;
    idx->slots = static_cast<IdxPartSlot*>(mc_alloc0(mem, sizeof(IdxPartSlot) * size_t(slots)));
    // A part that will not open leaves the index unusable, not the table.
    idx->valid = get_field_bool(s, "VALID") || cata_test_null(s, "VALID");
    // All heads are set before the preload, which walks the chains from them. A head of 0 makes
    // open_part answer false, so the index ends up not valid.
    for (int i = 0; i < slots; i++) idx->slots[i].head = heads ? heads[i] : 0;
    // the holders read the parts' first blocks while the parts are opened here
    if (index_has_lets(idx->kind)) preload_index_tablets(idx);
    // The loop goes on after a failure, so the remaining parts are still opened.
    for (int i = 0; i < slots; i++)
        if (!open_part(idx, i, idx->slots[i].head)) idx->valid = 0;
    // Ready needs both a VALID column that is true or NULL and every part opened.
    idx->ready = idx->valid;
    for (int i = 0; i < idx->key_num; i++) {
        // An expression key has field_no -1 and marks no column.
        int f = idx->cols[i].field_no;
        if (f >= 0 && f < t->field_num) t->fields[f].key_used = 1;
    }
    // Only the leading key column is marked: a primary key on fields 3 and 5 sets is_pkey on field
    // 3.
    if (idx->IS_PRIMARY && idx->key_num > 0 && idx->cols[0].field_no >= 0) t->fields[idx->cols[0].field_no].is_pkey = 1;
    return idx;
}

}  // namespace

int open_table_indexes(Table* t, int table_id) {
    OMVar k = cata_i4_key(table_id);
    CScan s(t->hdr.db_id, sys_tables[SYSTAB_INDEXES], "TABLE_ID", &k, false);
    if (s.begin())
        while (s.next()) {
            Index* idx = load_index(t, &s);
            // The primary index of an index-organised table is kept in iot_index and not in the
            // indexes list, so a walk over all indexes has to visit both.
            if (t->kind == TAB_IOT && idx->IS_PRIMARY && !t->iot_index) t->iot_index = idx;
            else t->indexes = mc_lappend(t->hdr.mem, t->indexes, idx);
        }
    return 1;
}

namespace {
// Reopens every part of one index: each slot's directory is dropped and read again
// from its store. True when every part opened.
bool reopen_parts(Index* idx) {
    int slots = (idx->PARTI_NUM < 1 ? 1 : idx->PARTI_NUM) * (idx->SUBPARTI_NUM < 1 ? 1 : idx->SUBPARTI_NUM);
    // An index without slots has nothing to open and reports false.
    bool all = idx->slots != nullptr;
    for (int i = 0; idx->slots && i < slots; i++) {
        if (idx->kind == INDEX_BTREE) close_btidx_parti(idx, i);
        if (!open_part(idx, i, idx->slots[i].head)) all = false;
    }
    return all;
}
}  // namespace

Index* open_table_index(Table* t, int index_id) {
    OMVar kt = cata_i4_key(t->hdr.obj_id), ki = cata_i4_key(index_id);
    CScan s(t->hdr.db_id, sys_tables[SYSTAB_INDEXES], "TABLE_ID", &kt, false);
    s.add_key("INDEX_ID", &ki);
    if (!s.begin() || !s.next()) return nullptr;
    Index* idx = load_index(t, &s);
    // A reload of an index already listed replaces it in place.
    foreach (c, t->indexes)
        if (static_cast<Index*>(lfirst(c))->index_id == index_id) {
            // Only the list cell changes; a pointer taken earlier still refers to the previous
            // descriptor.
            c->data.ptr_value = idx;
            return idx;
        }
    if (t->kind == TAB_IOT && idx->IS_PRIMARY && (!t->iot_index || t->iot_index->index_id == index_id))
        t->iot_index = idx;
    else t->indexes = mc_lappend(t->hdr.mem, t->indexes, idx);
    return idx;
}

// Does nothing when the table has no open index of that id. With keep_not_ready the parts are
// reopened but the index stays not ready, even if all of them opened.
void reopen_table_index(Table* t, int index_id, bool keep_not_ready) {
    Index* idx = t->iot_index && t->iot_index->index_id == index_id ? t->iot_index : nullptr;
    foreach (c, t->indexes)
        if (!idx && static_cast<Index*>(lfirst(c))->index_id == index_id) idx = static_cast<Index*>(lfirst(c));
    if (!idx) return;
    bool all = reopen_parts(idx);
    idx->ready = all && !keep_not_ready;
}

void reopen_table_indexes(Table* t) {
    if (t->iot_index) t->iot_index->ready = reopen_parts(t->iot_index);
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        idx->ready = reopen_parts(idx);
    }
}
