// sys_open.cpp: the descriptors of the stored system tables: columns from the fixed
// definitions, the sorted name table, and the system indexes opened over their fixed
// stores; the lookup by name.
#include <string.h>

#include "catalog/systables/sys_tables.h"
#include "catalog/systables/file_table.h"
#include "types/charset.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"

Table* sys_tables[SYS_STORED_NUM];

namespace {

void swap_n2f(Name2Fn& a, Name2Fn& b) {
    Name2Fn t = a;
    a = b;
    b = t;
}

}  // namespace

// Hoare partitioning around the name at lo + mode * (hi - lo) / 4; the pivot position
// moves 2 -> 3 -> 1 -> 2 between choices, so sorted and reversed inputs stay cheap.
template <>
void QuickSort<Name2Fn>(Name2Fn* a, int lo, int hi, int& mode) {
    while (lo < hi) {
        const char* pivot = a[lo + mode * (hi - lo) / 4].name;
        mode = mode > 2 ? 1 : mode + 1;
        int i = lo - 1, j = hi + 1;
        for (;;) {
            do i++;
            while (cata_name_cmp(a[i].name, pivot) < 0);
            do j--;
            while (cata_name_cmp(a[j].name, pivot) > 0);
            if (i >= j) break;
            swap_n2f(a[i], a[j]);
        }
        QuickSort<Name2Fn>(a, lo, j, mode);
        lo = j + 1;
    }
}

// One Name2Fn per field (deleted ones included), in the table's memory, sorted; becomes
// the table's name table (get_field_no then searches it).
static void build_name2fno_tab(Table* t) {
    auto* tab = static_cast<Name2Fn*>(mc_alloc0(t->hdr.mem, sizeof(Name2Fn) * size_t(t->field_num)));
    for (int i = 0; i < t->field_num; i++) tab[i] = Name2Fn{t->fields[i].name, i};
    int mode = 2;
    if (t->field_num > 1) QuickSort<Name2Fn>(tab, 0, t->field_num - 1, mode);
    t->name2fno = tab;
}

uint32_t sys_table_store(const SysTabDef& def) { return sys_table_gstore(def.id); }
uint32_t sys_index_store(const SysIdxDef& def) { return sys_table_gstore(SYS_IDX_STORE_BASE + def.rank); }
uint32_t sys_lob_store() { return sys_table_gstore(SYS_LOB_STORE_T); }

bool is_sys_name_index(Index* idx) {
    return idx->index_id <= SYS_NAME_IDX_MAX_ID && idx->key_num >= 2 && idx->key_types[1] == uint8_t(TYPE_CHAR);
}

namespace {

int copies_of_sys_tables() {
    int servers = 0;
    for (int n = 1; n <= max_node_num && n <= CLU_MAX_NODES; n++)
        if (clu_nodes[n].bits & NODE_STORE_SERVER) servers++;
    int c = g_def_copy_num < 1 ? 1 : g_def_copy_num;
    return servers > 0 && c > servers ? servers : c;
}

Index* open_sys_index(Table* t, const SysIdxDef& d) {
    MemCtx* mem = t->hdr.mem;
    auto* idx = static_cast<Index*>(mc_alloc0(mem, sizeof(Index)));
    idx->db_id = 1;
    idx->table_id = t->hdr.obj_id;
    idx->index_id = d.id;
    idx->table = t;
    idx->mem = create_link_mem(mem, true);
    idx->key_num = d.col_num;
    idx->key_types = static_cast<uint8_t*>(mc_alloc0(mem, size_t(d.col_num)));
    idx->cols = static_cast<IdxCol*>(mc_alloc0(mem, sizeof(IdxCol) * size_t(d.col_num)));
    for (int i = 0; i < d.col_num; i++) {
        int f = get_field_no(t, d.cols[i]);
        if (f < 0) om_raise(ERR_LVL_SYSEX, ERR_RELATION_NO_COLUMN, t->hdr.name, d.cols[i]);
        TypeID ty = t->fields[f].type->type_id;
        idx->cols[i] = IdxCol{f, ty, nullptr, 0};
        idx->key_types[i] = uint8_t(ty);
    }
    idx->valid = 1;
    idx->PARTI_NUM = 1;
    idx->SUBPARTI_NUM = 1;
    idx->slots = static_cast<IdxPartSlot*>(mc_alloc0(mem, sizeof(IdxPartSlot)));
    idx->COPY_NUM = t->copy_num;
    idx->name = d.name;
    if (!open_btidx_parti(idx, 0, sys_index_store(d))) idx->valid = 0;
    return idx;
}

// The column descriptors of a definition, in mem; the names stay the static ones.
TField* make_sys_fields(const SysTabDef& d, MemCtx* mem) {
    auto* fields = static_cast<TField*>(mc_alloc0(mem, sizeof(TField) * size_t(d.col_num)));
    for (int i = 0; i < d.col_num; i++) {
        const SysColDef& c = d.cols[i];
        TField& f = fields[i];
        f.name = const_cast<char*>(c.name);
        f.type = get_sys_type(c.type);
        f.type_name = f.type->name;
        f.varying = c.varying;
        f.prec = c.prec;
        f.is_lob = f.type->is_lob;
        f.ts_kind = 'n';
        f.store_len = c.varying ? 0 : get_preset_dlen(f.type, c.prec);
    }
    return fields;
}

// Large-object values of system rows take the same stored forms as those of any table
// (in the row when small, else an object of the system LOB chain), so SQL, the
// catalog's getters and dumps read them alike.
void make_sys_lob_cols(Table* t, const SysTabDef& d) {
    for (int i = 0; i < d.col_num; i++)
        if (t->fields[i].is_lob) t->lob_field_num++;
    if (!t->lob_field_num) return;
    t->lob_cols = static_cast<LobCol*>(mc_alloc0(t->hdr.mem, sizeof(LobCol) * size_t(t->lob_field_num)));
    for (int i = 0, k = 0; i < d.col_num; i++) {
        if (!t->fields[i].is_lob) continue;
        LobCol& l = t->lob_cols[k++];
        l.field_no = i;
        l.present = 1;
        l.gsto_no = sys_lob_store();
        l.gsto_nos = &l.gsto_no;
    }
}

}  // namespace

Table* open_sys_table(const SysTabDef& d) {
    auto* t = static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
    MemCtx* mem = create_link_mem(cata_mem, true);
    t->hdr = OMDBObj{d.id, 1, 1, 1, 0, mc_strdup(mem, d.name), OBJ_TYPE_TABLE, 1, 1, 0, mem};
    t->kind = TAB_HEAP;
    t->acl_mask = 15;
    t->hotspot_num = 1;
    t->copy_num = copies_of_sys_tables();
    t->field_num = d.col_num;
    t->fields = make_sys_fields(d, mem);
    t->parti_num = 1;
    t->subparti_num = 1;
    t->gsto_no = sys_table_store(d);
    t->gsto_nos = &t->gsto_no;
    t->parti_rec_nums = &t->record_num;
    make_sys_lob_cols(t, d);
    if (d.col_num > 8) build_name2fno_tab(t);
    for (int i = 0; i < d.idx_num; i++) t->indexes = mc_lappend(mem, t->indexes, open_sys_index(t, d.idxs[i]));
    return t;
}

Table* get_sys_table(int, const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < SYS_STORED_NUM; i++)
        if (sys_tables_defs[i].name && cata_name_cmp(name, sys_tables_defs[i].name) == 0) return sys_tables[i];
    for (int i = 0; i < sys_vtab_num; i++)
        if (cata_name_cmp(name, sys_vtab_defs[i].name) == 0) return sys_vtables[i];
    return nullptr;
}

Table* get_sys_table_by_id(int id) {
    for (int i = 0; i < SYS_STORED_NUM; i++)
        if (sys_tables_defs[i].name && sys_tables_defs[i].id == id) return sys_tables[i];
    for (int i = 0; i < sys_vtab_num; i++)
        if (sys_vtab_defs[i].id == id) return sys_vtables[i];
    return nullptr;
}

Table* sys_vtables[SYS_VTAB_MAX];

// The log file a log table reads ("./OMLOG/ERROR.LOG" and its kin, relative to the
// working folder), or null when the id is no log table.
static const char* sys_log_file(int id) {
    switch (id) {
    case 131:
    case 164: return "./OMLOG/ERROR.LOG";
    case 132:
    case 165: return "./OMLOG/EVENT.LOG";
    case 133:
    case 166: return "./OMLOG/TRACE.LOG";
    case 140:
    case 173: return "./OMLOG/COMMAND.LOG";
    default: return nullptr;
    }
}

Table* open_sys_vtable(const SysTabDef& d) {
    const char* log = sys_log_file(d.id);
    // A log table is a text file table: the descriptor is a FileTable.
    Table* t = log ? static_cast<Table*>(static_cast<FileTable*>(mc_alloc0(cata_mem, sizeof(FileTable))))
                   : static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
    MemCtx* mem = create_link_mem(cata_mem, true);
    t->hdr = OMDBObj{d.id, 1, 1, 1, 0, mc_strdup(mem, d.name), OBJ_TYPE_TABLE, 1, 1, 0, mem};
    t->kind = log ? TAB_FILE : TAB_VIRTUAL;
    t->acl_mask = 0;
    t->hotspot_num = 1;
    t->field_num = d.col_num;
    t->fields = make_sys_fields(d, mem);
    t->parti_num = 1;
    t->subparti_num = 1;
    t->parti_rec_nums = &t->record_num;
    t->gsto_nos = &t->gsto_no;
    if (d.col_num > 8) build_name2fno_tab(t);
    if (log) {
        auto* ft = static_cast<FileTable*>(t);
        ft->path = mc_strdup(mem, log);
        ft->file_format = FILE_FMT_TEXT;
        static const char row_sep[] = {0x1E, 0x0D, 0x0A};
        static const char col_sep[] = {0x1F, 0x09};
        ft->row_sep = const_cast<char*>(row_sep);
        ft->row_sep_len = 3;
        ft->col_sep = const_cast<char*>(col_sep);
        ft->col_sep_len = 2;
        ft->file_cs = om_charset_utf8_general_ci;
        ft->time_fmt = const_cast<char*>("YYYY-MM-DD HH24:MI:SS");
        ft->file_mode = 2;  // read-only: the log writers alone append
    }
    return t;
}
