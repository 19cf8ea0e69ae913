// md_scan.cpp: the multi-column equality scan. The first matching row is kept packed
// and decoded into the current-row cells at once, so update and remove always act on the
// row the scan found (never on an empty current row).
#include "tools/md_scan.h"

#include <string.h>
#include <unistd.h>

#include <new>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "exec/scan/table_scans.h"
#include "core/containers/list.h"
#include "exec/expr/make_eval.h"
#include "storage/btree/btidx.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "types/composite/composite.h"
#include "types/registry.h"
#include "types/value.h"

// Finds the first row of a table whose columns equal a list of given values, so that the caller
// can then update or delete it. The constructor turns the values into one filter and, where it
// can, an index key; scan_begin builds the index or sequential operator on its first call, runs it
// up to one match and fills cur_ from that row. update and remove take the ROWID and the old
// values from cur_, so scan_begin must have returned true before them. Neither refreshes cur_, so
// another change to the row needs a new scan_begin first.
static int mdscan_retry_ms = 3000;

namespace {

constexpr int MD_CHUNK = 256;
constexpr int WS_EXTRA = 16;

// The length is stored with the bytes because srow_cells needs it when make_current decodes the
// row.
struct Kept {
    int32_t len;
    uint8_t bytes[];  // the packed row
};

// CHAR keys compare byte for byte, as the catalog's exact comparison does, whatever the
// catalog-case setting: a key names one row, not its case variants.
void exact_char_eq(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_unknown(result);
        return;
    }
    // Lengths are compared first, so memcmp never reads past the shorter value, and 'ab' differs
    // from both 'AB' and 'ab ' with a trailing blank.
    uint32_t n = var_len(&args[0]);
    var_set_bool(result, n == var_len(&args[1]) && memcmp(var_data(&args[0]), var_data(&args[1]), n) == 0);
}
Operator op_cata_str_cmp = {"=", "CHAR", "CHAR", "BOOLEAN", nullptr, nullptr, nullptr, nullptr, nullptr,
                            exact_char_eq, 0, 0};

// A copy of v whose bytes live in m (out of line over 8 bytes).
OMVar copy_in(MemCtx* m, const OMVar* v) {
    OMVar c{};
    // The zeroed cell lacks VAR_NOTNULL and so stands for NULL.
    if (var_is_null(v)) return c;
    uint32_t n = var_len(v);
    // Eight bytes still fit inside the cell; a ninth moves the value to memory of m, which must
    // then outlive the cell.
    if (n <= 8) {
        if (n) memcpy(c.val.b, var_data(v), n);
        c.len_word = VAR_NOTNULL | n;
        return c;
    }
    void* p = mc_alloc(m, n);
    memcpy(p, var_data(v), n);
    c.val.ptr = p;
    c.len_word = VAR_NOTNULL | VAR_INDIRECT | n;
    return c;
}

// NULL or a value of another length gives {0, 0}; update and remove take addr 0 to mean that there
// is no row.
ROWID rowid_of(const OMVar* c) {
    ROWID r{0, 0};
    if (!var_is_null(c) && var_len(c) == sizeof(ROWID)) memcpy(&r, var_data(c), sizeof r);
    return r;
}

}  // namespace

MDScan::MDScan(int, Table* table, int key_num, const int* cols, const OMVar* values, bool for_update)
    : table_(table),
      for_update_(for_update),
      mem_(nullptr),
      readers_(nullptr),
      reader_num_(0),
      filter_(nullptr),
      index_(nullptr),
      key_len_(0),
      key_(nullptr),
      op_(nullptr),
      ws_(nullptr),
      ws_len_(0),
      chunks_(nullptr),
      chunk_num_(0),
      row_num_(0),
      cur_(nullptr) {
    mem_ = create_link_mem(curr_mem(), false);
    try {
        MemCtx* m = mem_;
        int nf = table->field_num;
        // One reader more than there are fields: with 3 fields, cells 0 to 2 are the columns and
        // cell 3 is the ROWID.
        reader_num_ = nf + 1;
        readers_ = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * size_t(reader_num_)));
        for (int i = 0; i < nf; i++) readers_[i] = make_field_val(m, table, i, 0, 0);
        readers_[nf] = make_field_val(m, table, PSEUDO_ROWID, 0, 0);
        for (int i = 0; i < key_num; i++) {
            int c = cols[i];
            if (c < 0 || c >= nf) {
                char num[16];
                snprintf(num, sizeof num, "%d", c);
                om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, num);
            }
            TField& f = table->fields[c];
            Eval* term;
            // Comparing with NULL by = gives unknown and would match nothing, so a NULL value
            // becomes an IS NULL test.
            if (var_is_null(&values[i])) {
                term = make_isnul(m, make_field_val(m, table, c, 0, 0));
            } else {
                Operator* eq = !f.type                         ? nullptr
                               : f.type->type_id == TYPE_CHAR ? &op_cata_str_cmp
                                                              : get_operator("=", f.type, f.type);
                if (!eq) om_raise(ERR_LVL_ERROR, ERR_COL_NOT_INDEXABLE, f.name ? f.name : "");
                EvalOper* o = make_oper_node(m, eq, make_field_val(m, table, c, 0, 0),
                                             make_const_node(m, &values[i], f.type->type_id));
                o->type = TYPE_BOOL;
                term = o;
            }
            filter_ = filter_ ? make_bool_and(m, filter_, term) : term;
        }
        choose_index(key_num, cols, values);
    } catch (OMEx&) {
        // The destructor does not run for an object whose constructor throws, so the context is
        // released here.
        destroy_mem_ctx(mem_);
        throw;
    }
}

// The B-tree index whose leading key columns match the longest prefix of the key list
// (the first such index on a tie). Its key stops before the first NULL value: the filter
// tests IS NULL, and an index bound on NULL is not a value to search for.
void MDScan::choose_index(int key_num, const int* cols, const OMVar* values) {
    int best = 0;
    Index* chosen = nullptr;
    foreach (cell, table_->indexes) {
        auto* idx = static_cast<Index*>(lfirst(cell));
        if (!idx || idx->kind != 0 || !idx->ready || idx->key_num < 1 || key_num < 1) continue;
        if (idx->cols[0].expr || idx->cols[0].field_no != cols[0]) continue;
        // g counts the leading columns shared in the same order: for key columns 2, 5, 7 an index
        // on 2, 5, 9 gives 2, while one on 5, 2 was already skipped above.
        int g = 1;
        while (g < key_num && g < idx->key_num && !idx->cols[g].expr && idx->cols[g].field_no == cols[g]) g++;
        if (g > best) {
            best = g;
            chosen = idx;
        }
    }
    // With three matched columns and the values 4, NULL, 7 the key keeps only the first. A NULL in
    // first place leaves no key, and the scan is sequential.
    int usable = 0;
    while (usable < best && !var_is_null(&values[usable])) usable++;
    if (!chosen || usable == 0) return;
    index_ = chosen;
    key_len_ = usable;
    key_ = static_cast<Key*>(mc_alloc0(mem_, size_t(key_size(usable))));
    key_->col_num = usable;
    for (int i = 0; i < usable; i++) {
        key_->cols[i].type_id = chosen->cols[i].type_id;
        key_->cols[i].bound = 0;
        // The operator that reads this key is built later, in scan_begin, so the bytes are copied
        // into mem_ instead of pointing into the caller's array.
        key_->cols[i].val = copy_in(mem_, &values[i]);
    }
}

void MDScan::build_operator() {
    PlanBuild pb;
    MemCtx* m = mem_;
    if (index_) {
        void* at = mc_alloc0(m, sizeof(BtIdxScan));
        // The whole filter goes along with the key, since the key may cover only a prefix of the
        // columns; the filter tests the others and the NULLs.
        op_ = new (at) BtIdxScan(m, index_, readers_, reader_num_, &key_, &key_, 1, nullptr, filter_, nullptr,
                                 for_update_, false);
    } else {
        void* at = mc_alloc0(m, sizeof(SeqScan));
        op_ = new (at) SeqScan(m, table_, readers_, reader_num_, filter_, nullptr, for_update_, false);
    }
    ws_len_ = pb.done();
    ws_ = static_cast<char*>(mc_alloc0(m, size_t(ws_len_ + WS_EXTRA)));
}

// The chunks themselves stay for the next scan. The cells of cur_ point into the freed rows, so
// they must be zeroed together with them.
void MDScan::free_rows() {
    for (int i = 0; i < row_num_; i++) mc_free(chunks_[i / MD_CHUNK][i % MD_CHUNK]);
    row_num_ = 0;
    if (cur_) memset(cur_, 0, sizeof(OMVar) * size_t(reader_num_));
}

void MDScan::keep_first_row() {
    // On the first call both sides are 0, so the directory and the first chunk are made here; a
    // later scan finds 0 against 256 and reuses them.
    if (row_num_ == chunk_num_ * MD_CHUNK) {
        if (chunk_num_ % MD_CHUNK == 0) {
            // the directory grows by 256 entries
            auto** dir = static_cast<SRow***>(mc_alloc0(curr_mem(), sizeof(SRow**) * size_t(chunk_num_ + MD_CHUNK)));
            if (chunks_) {
                memcpy(dir, chunks_, sizeof(SRow**) * size_t(chunk_num_));
                mc_free(chunks_);
            }
            chunks_ = dir;
        }
        chunks_[chunk_num_++] = static_cast<SRow**>(mc_alloc0(curr_mem(), sizeof(SRow*) * MD_CHUNK));
    }
    int len = 0;
    SRow* packed = make_srow(op_->state(ws_)->row, reader_num_, len);
    auto* k = static_cast<Kept*>(mc_alloc(curr_mem(), sizeof(Kept) + size_t(len)));
    k->len = len;
    memcpy(k->bytes, packed, size_t(len));
    mc_free(packed);
    // The slot is typed SRow* but holds a Kept, so a reader must cast it back before use. Row 300
    // would lie in chunk 1, slot 44.
    chunks_[row_num_ / MD_CHUNK][row_num_ % MD_CHUNK] = reinterpret_cast<SRow*>(k);
    row_num_++;
}

// Row 0 decoded into the current-row cells (views into the kept bytes).
void MDScan::make_current() {
    if (row_num_ == 0) return;
    auto* k = reinterpret_cast<Kept*>(chunks_[0][0]);
    const SRow* r = reinterpret_cast<const SRow*>(k->bytes);
    if (srow_cells(r, k->len, cur_, reader_num_) == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
}

// Each call starts over from the first match and drops the row kept before; it does not step to
// the next one.
bool MDScan::scan_begin() {
    if (!op_) build_operator();
    if (!cur_) cur_ = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(reader_num_)));
    for (int tries = 1;; tries++) {
        free_rows();
        try {
            // Declared ahead of init, so the workspace is cleaned on every way out of the try
            // block, also when init throws, and before a retry starts.
            struct Clean {
                TabScan* op;
                char* ws;
                ~Clean() { op->clean(ws); }
            } clean{op_, ws_};
            op_->init(ws_);
            // The row is packed while the operator's state still holds it, before stop and clean.
            if (op_->begin(ws_) && op_->next(ws_)) keep_first_row();
            op_->stop(ws_);
            break;
        } catch (OMEx& e) {
            // a node failure clears once the cluster has taken the node out; nothing else does
            if (e.number != ERR_NODE_FAILED || e.level > ERR_LVL_ERROR || tries >= MDSCAN_NODE_RETRIES) {
                free_rows();
                throw;
            }
        }
        sleep_us(useconds_t(mdscan_retry_ms) * 1000);
    }
    // Decoding stands outside the retry loop, so a corrupt row is raised at once.
    make_current();
    return row_num_ > 0;
}

namespace {

// Only the cells are copied; longer values still point into the kept row, so the record must be
// freed before free_rows runs.
Record* record_of(MemCtx* m, const OMVar* cells, int n) {
    auto* r = static_cast<Record*>(mc_alloc0(m, sizeof(Record) + sizeof(OMVar) * size_t(n)));
    r->kind = RECORD_KIND;
    r->n_cols = int16_t(n);
    for (int i = 0; i < n; i++) r->cols[i] = cells[i];
    return r;
}

}  // namespace

ROWID MDScan::update(Record* new_values) {
    int nf = table_->field_num;
    ROWID rid = row_num_ ? rowid_of(&cur_[nf]) : ROWID{0, 0};
    if (rid.addr == 0) om_raise2(ERR_LVL_ERROR, ERR_ROW_NOT_FOUND);
    // cells the caller did not assign keep the row's values
    for (int i = 0; i < new_values->n_cols && i < nf; i++) {
        OMVar* c = &new_values->cols[i];
        // The caller marks what it assigned, so a marked NULL stays NULL. For a row (1, 2, 3) with
        // only the second cell set to 9, new_values becomes (1, 9, 3) with all three marked.
        if (c->buf_word & VAR_COL_CHANGED) continue;
        var_clear(c);
        if (!var_is_null(&cur_[i])) var_set_bytes(c, var_data(&cur_[i]), var_len(&cur_[i]));
        c->buf_word |= VAR_COL_CHANGED;
    }
    Record* old = record_of(curr_mem(), cur_, nf);
    ROWID now = update_heap_table_row(table_, rid, old, new_values, 2);
    mc_free(old);
    return now;
}

void MDScan::remove() {
    int nf = table_->field_num;
    ROWID rid = row_num_ ? rowid_of(&cur_[nf]) : ROWID{0, 0};
    // Without a found row this returns quietly, where update raises ERR_ROW_NOT_FOUND.
    if (rid.addr == 0) return;
    Record* old = record_of(curr_mem(), cur_, nf);
    delete_table_row(table_, rid, old, 0);
    mc_free(old);
}

MDScan::~MDScan() {
    free_rows();
    for (int i = 0; i < chunk_num_; i++) mc_free(chunks_[i]);
    if (chunks_) mc_free(chunks_);
    if (cur_) mc_free(cur_);
    // The operator was placed in memory of mem_, so its destructor is called by hand, and before
    // that context goes.
    if (op_) op_->~TabScan();
    destroy_mem_ctx(mem_);
}
