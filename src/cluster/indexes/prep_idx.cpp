// prep_idx.cpp: the index definition codec and the preparation stream. The reader bounds
// every count before it sizes anything and never follows an address of the sender; the
// holder hands out its files by the handles of the index-build sources
// (isrc_spill_publish), so a handle that comes back names a file only when this node
// answered it and no source took it yet.
#include "cluster/indexes/prep_idx.h"

#include <string.h>

#include <vector>

#include "catalog/tables/partition.h"
#include "cluster/calls/call_worker.h"
#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/ejectors/scan_ej_calls.h"
#include "cluster/indexes/idx_pick_int.h"
#include "cluster/transport/msg_codec.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/index_build/ej_ibuild.h"
#include "exec/index_build/idx_pick_seam.h"
#include "storage/btree/btidx.h"
#include "storage/sort/vfile.h"
#include "storage/table/table.h"
#include "types/composite/composite.h"
#include "types/seams/udt_lookup.h"

namespace {

[[noreturn]] void bad_args() {
    om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    throw_ex(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}

// Size of one key column's record on the wire. Only the field number at 0, the type id at 4 and
// the direction byte at 34 are filled and read back; the rest goes out as zeros.
constexpr int KEY_REC_LEN = 56;
// Caps the cells of one partition's bound before they are allocated; the exact match with the key
// count is tested only after the cells have been read.
constexpr uint16_t MAX_BOUND_VALUES = 256;

// Raises on a count above max instead of clamping it, because a shortened count would leave the
// reader out of step with the stream.
uint32_t read_count(RpcPipe* p, uint32_t max) {
    const uint32_t n = rpc_read_u32(p);
    if (n > max) bad_args();
    return n;
}

// ---- bounds: per partition, key_num cells, or none for MAXVALUES / OTHERVALUES (sent
// as one unbounded entry)

void send_bounds(RpcPipe* p, OMVar** bounds, int parts, int key_num) {
    // A missing array counts as unbounded for each partition, the same as a null entry in it.
    for (int i = 0; i < parts; i++) {
        OMVar* b = bounds ? bounds[i] : nullptr;
        if (!b) {
            // One cell whose second word is 1 stands for the missing bound, whatever key_num is;
            // the zeroed cell keeps the layout equal to that of a real one.
            rpc_send_u16(p, 1);
            rpc_send_u16(p, 0);
            rpc_send_u16(p, 1);
            const uint8_t zero[sizeof(OMVar)] = {};
            rpc_send(p, zero, sizeof zero);
            continue;
        }
        rpc_send_u16(p, uint16_t(key_num));
        for (int j = 0; j < key_num; j++) {
            // Works on a copy, so clearing the buffer fields and the pointer leaves the caller's
            // bound intact.
            OMVar c = b[j];
            c.buf_word = 0;
            c.own_buf = nullptr;
            const bool out_of_line = !var_is_null(&c) && (c.len_word & VAR_INDIRECT);
            if (out_of_line) c.val.ptr = nullptr;  // the data follows; no address of ours
            rpc_send_u16(p, 0);
            rpc_send_u16(p, 0);
            rpc_send(p, &c, sizeof c);
            // Data and length come from the original cell, as the copy has just lost its pointer.
            // The bytes directly follow the cell they belong to.
            if (out_of_line) rpc_send(p, var_data(&b[j]), int(var_len(&b[j])));
        }
    }
}

// Returns one pointer per partition, null where the partition is unbounded, in the current memory
// context. The array has a slot even for zero partitions.
OMVar** read_bounds(RpcPipe* p, int parts, int key_num) {
    MemCtx* m = curr_mem();
    auto** out = static_cast<OMVar**>(mc_alloc0(m, sizeof(OMVar*) * size_t(parts ? parts : 1)));
    for (int i = 0; i < parts; i++) {
        const uint16_t v = rpc_read_u16(p);
        if (v > MAX_BOUND_VALUES) bad_args();
        auto* cells = static_cast<OMVar*>(mc_alloc0(m, sizeof(OMVar) * (v ? v : 1)));
        bool unbounded = false;
        for (uint16_t j = 0; j < v; j++) {
            rpc_read_u16(p);  // first word: carried for the layout, not needed to route
            // One marked cell makes the whole partition unbounded, but its remaining cells are
            // still read to keep the stream in step.
            if (int16_t(rpc_read_u16(p)) != 0) unbounded = true;
            OMVar c;
            rpc_read(p, &c, sizeof c);
            // Cleared again on arrival, so that a buffer pointer in the received bytes is not
            // taken for one of this node's.
            c.buf_word = 0;
            c.own_buf = nullptr;
            if (c.len_word & VAR_OBJECT) bad_args();  // a composite would be an address of the sender
            const uint32_t len = var_len(&c);
            if (var_is_null(&c)) {
                // A null keeps only its VAR_RESERVED30 bit; the indirect flag goes too, so nothing
                // later follows a pointer that was never filled.
                c.len_word &= VAR_RESERVED30;
                c.val.i8 = 0;
            } else if (c.len_word & VAR_INDIRECT) {
                if (len > 0xFFFF) bad_args();
                // Read into a temporary first, because the length decides where the bytes end up:
                // 5 bytes move into the cell itself and the indirect flag is dropped, while 9
                // bytes get their own block in the memory context.
                std::vector<uint8_t> data(len);
                if (len) rpc_read(p, data.data(), int(len));
                if (len <= 8) {
                    c.len_word &= ~VAR_INDIRECT;
                    c.val.i8 = 0;
                    memcpy(c.val.b, data.data(), len);
                } else {
                    c.val.ptr = mc_alloc(m, len);
                    memcpy(c.val.ptr, data.data(), len);
                }
            } else if (len > 8) {
                // A cell without the indirect flag has room for 8 bytes; one that claims 12 would
                // make later readers run past the value.
                bad_args();
            }
            cells[j] = c;
        }
        if (unbounded) continue;  // null: MAXVALUES / OTHERVALUES
        // A bounded partition needs exactly one cell per key column. The test comes after the
        // unbounded case, whose single cell need not match a key count of, say, 3.
        if (int(v) != key_num) bad_args();
        out[i] = cells;
    }
    return out;
}

void send_level(RpcPipe* p, int type, int key_num, const int32_t* keys, int num, OMVar** bounds) {
    rpc_send_u32(p, uint32_t(key_num));
    for (int i = 0; i < key_num; i++) rpc_send_u32(p, uint32_t(keys[i]));
    rpc_send_u32(p, uint32_t(num));
    // Type 3 has no bounds on the wire; read_level skips them by the same test, and the two must
    // agree.
    if (type != 3) send_bounds(p, bounds, num, key_num);
}

void read_level(RpcPipe* p, Table* t, int type, int32_t* key_num, int32_t** keys, int32_t* num, OMVar*** bounds) {
    // Checked first, because the type decides below whether bounds follow in the stream.
    if (type < 0 || type > 3) bad_args();
    *key_num = int32_t(read_count(p, PREP_MAX_KEYS));
    *keys = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t) * size_t(*key_num + 1)));
    for (int i = 0; i < *key_num; i++) {
        const uint32_t f = rpc_read_u32(p);
        // Partition keys are used as indexes into the table's fields, so each must be below the
        // stub table's field count. The unsigned compare refuses negative numbers as well.
        if (f >= uint32_t(t->field_num)) bad_args();
        (*keys)[i] = int32_t(f);
    }
    *num = int32_t(read_count(p, PREP_MAX_PARTS));
    // A partitioned level needs at least one partition and one key; type 0 passes with the zeros
    // that the sender writes for it.
    if (type != 0 && (*num < 1 || *key_num < 1)) bad_args();
    *bounds = type == 3 ? nullptr : read_bounds(p, *num, *key_num);
}

// The type of a stub field: built-in below 48, REF CURSOR, a user-defined type of this
// database; none otherwise.
TType* stub_type(uint32_t id) {
    if (id < uint32_t(SYS_DTYPE_SLOTS)) return sys_dtypes[id];
    if (id == uint32_t(TYPE_REFCUR)) return SysTypeRefCur;
    // The upper limit keeps the conversion to int from turning negative.
    if (id >= uint32_t(TYPE_UDT_FIRST) && id <= uint32_t(INT32_MAX)) return get_udt(int(id));
    return nullptr;
}

// ---- holder


void _rpc_prepare_idx_data(RpcPipe* p) {
    // The files this call hands out are its asker's batch's; a call that fails after
    // handing out some leaves that batch failed, so they are given up here and now.
    struct HandedOut {
        uint16_t owner;
        std::vector<uint64_t> handles;
        // Set only once the last handle has been sent. Until then an exception makes the
        // destructor release the files published so far.
        bool answered = false;
        ~HandedOut() {
            if (!answered && !handles.empty()) isrc_spill_release(owner, handles.data(), int(handles.size()));
        }
    } out{uint16_t(rpc_peer(p)), {}};
    bind_worker_trans();
    if (Thd* t = _curr_thd) t->ws_len = 0;
    CallCharsetScope cs(rpc_read_u32(p));
    const uint32_t k = rpc_read_u32(p);
    if (k < 1 || k > PREP_MAX_KEYS) bad_args();
    const uint32_t l = read_count(p, PREP_MAX_KEYS);
    std::vector<int32_t> extra(l);
    for (uint32_t i = 0; i < l; i++) extra[i] = int32_t(rpc_read_u32(p));
    std::vector<Eval*> exprs;
    // The list holds k key expressions, one more value, then l extra ones, so extra i is found at
    // k + 1 + i in a scanned row.
    for (uint32_t i = 0; i < k + 1 + l; i++) exprs.push_back(rpc_read_eval(p));
    Index* idx = rpc_read_simple_index(p);
    // The loops below use k to index the definition's key types and columns, so the two counts
    // have to agree.
    if (uint32_t(idx->key_num) != k) bad_args();
    const uint32_t base = rpc_read_u32(p);
    const uint32_t m = read_count(p, PREP_MAX_PARTS);
    const uint32_t total = uint32_t(idx->PARTI_NUM ? idx->PARTI_NUM : 1) *
                           uint32_t(idx->SUBPARTI_TYPE ? (idx->SUBPARTI_NUM ? idx->SUBPARTI_NUM : 1) : 1);
    // Written as a subtraction so that base + m cannot wrap. With 12 partitions and base 10, m may
    // be 2 but not 3.
    if (base > total || m > total - base) bad_args();
    const uint32_t t_count = read_count(p, PREP_MAX_STORES);
    std::vector<uint32_t> stores(t_count);
    for (uint32_t i = 0; i < t_count; i++) stores[i] = rpc_read_u32(p);
    Table* t = idx->table;
    // The extra field numbers came before the definition, so they can be checked only now that the
    // field count is known.
    for (int32_t f : extra)
        if (f < 0 || f >= t->field_num) bad_args();
    // One record with a cell for each field serves all rows; it exists only to ask the index which
    // partition a row falls in.
    auto* rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(t->field_num)));
    rec->kind = 1003;
    rec->n_cols = int16_t(t->field_num);
    std::vector<SortCmpFn> cmps;
    // The top bit of the key type is masked off before the comparison is chosen.
    for (uint32_t i = 0; i < k; i++) cmps.push_back(key_cmp(idx->key_types[i] & 0x7F));
    // Each partition scans all the stores again and keeps its own rows: 3 partitions over 4 stores
    // make 12 scans, but just one sort is held at a time.
    for (uint32_t x = base; x < base + m; x++) {
        PickSort sort(cmps);
        {
            PickScan scan(exprs, nullptr);
            for (uint32_t sto : stores)
                scan.each_row(sto, [&](OMVar* row) {
                    // Cleared for each row, so that a field which neither a key nor an extra value
                    // fills holds no value of the row before.
                    for (int c = 0; c < t->field_num; c++) rec->cols[c] = OMVar{};
                    for (uint32_t i = 0; i < k; i++) {
                        const int32_t f = idx->cols[i].field_no;
                        // A key column with an expression may carry a field number outside the
                        // table, which the definition's reader lets through, so the range is
                        // tested before the store.
                        if (f >= 0 && f < t->field_num) rec->cols[f] = row[i];
                    }
                    for (uint32_t i = 0; i < l; i++) rec->cols[extra[i]] = row[k + 1 + i];
                    int part = get_parti_no(idx, rec);
                    if (part >= 0 && idx->SUBPARTI_TYPE) {
                        const int sub = get_subparti_no(idx, rec);
                        // Flattens the pair to one number: with 4 subpartitions, partition 2 and
                        // subpartition 1 give 9. A row that fits no subpartition gets -1, which
                        // matches no x.
                        part = sub < 0 ? -1 : part * idx->SUBPARTI_NUM + sub;
                    }
                    // Only the k keys and the value after them are sorted and written; the extra
                    // values have done their work in choosing the partition.
                    if (part == int(x)) sort.add(row, int(k) + 1);
                });
        }
        // every partition is answered by a file of its own, u16 length + packed row each
        do_sort(sort.s);
        sort_begin(sort.s);
        // One file per partition even when no row matched, so the asker can pair the handles with
        // the partitions base to base + m - 1 by order.
        VFile* f = create_vfile(true);
        struct DropUnlessHanded {
            VFile* f;
            ~DropUnlessHanded() {
                if (f) delete_vfile(f);
            }
        } guard{f};
        int len = 0;
        while (const void* r = sort_next_data(sort.s, &len)) {
            // The length goes low byte first, ahead of each row.
            const uint8_t w[2] = {uint8_t(len), uint8_t(len >> 8)};
            vf_write(f, w, 2);
            vf_write(f, r, len);
        }
        vf_release_buff(f);
        // Back to the start, so that whoever redeems the handle begins at the first row.
        vf_seek(f, 0, 0);
        cleanup_sort(sort.s);
        // The guard lets go before the file is published; otherwise leaving this scope would
        // delete a file whose handle is already out.
        guard.f = nullptr;
        // out of this thread's clean-up list: the file outlives the call until a source
        // request redeems its handle
        thd_res_unlink(&f->res);
        // Recorded before it is sent: if the send fails, the destructor of out still knows the
        // handle and releases the file.
        out.handles.push_back(isrc_spill_publish(f, out.owner));
        rpc_send_u64(p, out.handles.back());
        // as if the asker's node went away after taking part of the batch
        if (SV_FAULT_POINT("cluster.prep_idx.handed_out")) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    }
    out.answered = true;
}

}  // namespace

void rpc_send_simple_index(RpcPipe* p, Index* idx) {
    Table* t = idx->table;
    rpc_send_u32(p, uint32_t(t->field_num));
    for (int i = 0; i < t->field_num; i++) {
        TType* ty = t->fields[i].type;
        // A field without a type goes out as id 0. Only type ids cross, which is enough for the
        // reader to build a stub table for field numbers and types.
        rpc_send_u32(p, ty ? uint32_t(ty->type_id) : 0);
    }
    const int k = idx->key_num;
    rpc_send_u32(p, uint32_t(k));
    rpc_send(p, idx->key_types, k);
    for (int i = 0; i < k; i++) {
        const IdxCol& c = idx->cols[i];
        uint8_t r[KEY_REC_LEN] = {};
        memcpy(r, &c.field_no, 4);
        memcpy(r + 4, &c.type_id, 4);
        r[34] = c.desc;
        rpc_send(p, r, KEY_REC_LEN);
        // The expression follows its record directly, so records and expressions alternate on the
        // wire.
        rpc_send_eval(nullptr, p, c.expr, false);
    }
    rpc_send_u32(p, uint32_t(idx->PARTI_TYPE));
    // The first level is written even for type 0, with zero counts. The second is written only
    // when its type is set, and the reader branches the same way.
    send_level(p, idx->PARTI_TYPE, idx->PARTI_TYPE ? idx->parti_key_num : 0, idx->parti_keys,
               idx->PARTI_TYPE ? idx->PARTI_NUM : 0, idx->parti_bounds);
    rpc_send_u32(p, uint32_t(idx->SUBPARTI_TYPE));
    if (idx->SUBPARTI_TYPE)
        send_level(p, idx->SUBPARTI_TYPE, idx->subparti_key_num, idx->subparti_keys, idx->SUBPARTI_NUM,
                   idx->subparti_bounds);
}

// Builds the index and a stub table in the current memory context. Both start zeroed, so whatever
// the stream does not carry stays zero or null.
Index* rpc_read_simple_index(RpcPipe* p) {
    MemCtx* m = curr_mem();
    const uint32_t n = read_count(p, PREP_MAX_FIELDS);
    auto* t = static_cast<Table*>(mc_alloc0(m, sizeof(Table)));
    t->field_num = int32_t(n);
    t->fields = static_cast<TField*>(mc_alloc0(m, sizeof(TField) * (n ? n : 1)));
    for (uint32_t i = 0; i < n; i++) t->fields[i].type = stub_type(rpc_read_u32(p));
    auto* idx = static_cast<Index*>(mc_alloc0(m, sizeof(Index)));
    idx->table = t;
    const uint32_t k = read_count(p, PREP_MAX_KEYS);
    idx->key_num = int32_t(k);
    idx->key_types = static_cast<uint8_t*>(mc_alloc0(m, k + 1));
    if (k) rpc_read(p, idx->key_types, int(k));
    idx->cols = static_cast<IdxCol*>(mc_alloc0(m, sizeof(IdxCol) * (k ? k : 1)));
    for (uint32_t i = 0; i < k; i++) {
        uint8_t r[KEY_REC_LEN];
        rpc_read(p, r, KEY_REC_LEN);
        IdxCol& c = idx->cols[i];
        memcpy(&c.field_no, r, 4);
        memcpy(&c.type_id, r + 4, 4);
        c.desc = r[34];
        c.expr = rpc_read_eval(p);
        // A column without an expression must name a real field. With one, the field number is not
        // checked, so users of field_no have to test it themselves.
        if (!c.expr && (c.field_no < 0 || c.field_no >= t->field_num)) bad_args();
    }
    idx->PARTI_TYPE = int32_t(rpc_read_u32(p));
    read_level(p, t, idx->PARTI_TYPE, &idx->parti_key_num, &idx->parti_keys, &idx->PARTI_NUM, &idx->parti_bounds);
    idx->SUBPARTI_TYPE = int32_t(rpc_read_u32(p));
    if (idx->SUBPARTI_TYPE) {
        // Subpartitions without partitions are refused before that level is read.
        if (idx->PARTI_TYPE == 0) bad_args();
        read_level(p, t, idx->SUBPARTI_TYPE, &idx->subparti_key_num, &idx->subparti_keys, &idx->SUBPARTI_NUM,
                   &idx->subparti_bounds);
    }
    return idx;
}

RpcPipe* rpc_prepare_idx_data(uint16_t node, int k, int l, const int32_t* extra_fields, Eval** exprs, Index* idx,
                              int base, int m, XVector<Tablet>& tablets, int first, int count) {
    // On success the pipe is returned open and flushed, and the caller reads one u64 handle per
    // partition from it. If building the request raises, the pipe is aborted here and the error
    // passed on.
    RpcPipe* p = rpc_begin(node, RPC_SVC_PREPARE_IDX_DATA);
    try {
        rpc_send_u32(p, uint32_t(call_charset_id()));
        rpc_send_u32(p, uint32_t(k));
        rpc_send_u32(p, uint32_t(l));
        for (int i = 0; i < l; i++) rpc_send_u32(p, uint32_t(extra_fields[i]));
        for (int i = 0; i < k + 1 + l; i++) rpc_send_eval(nullptr, p, exprs[i], false);
        rpc_send_simple_index(p, idx);
        rpc_send_u32(p, uint32_t(base));
        rpc_send_u32(p, uint32_t(m));
        rpc_send_u32(p, uint32_t(count));
        // Only the slice of tablets from first on is sent; the caller has to choose one that the
        // asked node can scan.
        for (int i = first; i < first + count; i++) rpc_send_u32(p, tablets[i].sto_no);
        rpc_flush(p);
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    return p;
}

void rfc_release_prepared(uint16_t node, const uint64_t* handles, int n) {
    MsgBuff* head = rfc_new_request();
    MsgBuff* cur = head;
    msg_put_ui4(cur, uint32_t(n));
    for (int i = 0; i < n; i++) msg_put_ui8(cur, handles[i]);
    // The answer carries nothing to read, so its buffer is freed at once; the call still waits for
    // it.
    free_udp_buff(rfc_call(node, RFC_RELEASE_PREPARED, head));
}

static void _rfc_release_prepared(MsgBuff*& req) {
    const uint32_t n = msg_get_ui4(req);
    // Each handle takes 8 bytes, so the count is held against what the message still contains: 20
    // bytes left allow 2 handles. This bounds the vector before it is sized.
    if (n > msg_bytes_left(req) / 8) bad_args();
    std::vector<uint64_t> handles(n);
    for (uint32_t i = 0; i < n; i++) handles[i] = msg_get_ui8(req);
    // only the files published for the asking node: no node gives up another's build
    isrc_spill_release(uint16_t(msg_src(req)), handles.data(), int(n));
    rfc_reply_send(call_reply_begin(req));
}

namespace {

// ---- the build's side (exec's seams)

void seam_release(uint16_t node, const uint64_t* handles, int n) { rfc_release_prepared(node, handles, n); }

PickPipe* seam_prepare(uint16_t node, int k, int l, const int32_t* extra_fields, Eval** exprs, Index* idx, int base,
                       int m, XVector<Tablet>& tablets, int first, int count) {
    // PickPipe is merely another name for the same pipe on exec's side; it has to be cast back to
    // RpcPipe before any pipe call.
    return reinterpret_cast<PickPipe*>(
        rpc_prepare_idx_data(node, k, l, extra_fields, exprs, idx, base, m, tablets, first, count));
}

void seam_create_isrc_spill(uint16_t node, uint64_t query, int lpu, PE merger, int aim_pipe, uint64_t handle) {
    rpc_cre_isrc_scan_ej(node, query, lpu, merger, aim_pipe, handle);
}

}  // namespace

void install_prep_idx() {
    rpc_set_service(RPC_SVC_PREPARE_IDX_DATA, _rpc_prepare_idx_data);
    rfc_set_handler(RFC_RELEASE_PREPARED, _rfc_release_prepared);
    static IdxPickOps pick;
    // Copies the table in force before replacing two entries, so the others keep working. The copy
    // is static because idx_pick_ops points at it from now on.
    pick = *idx_pick_ops;
    pick.prepare_idx_data = seam_prepare;
    pick.release_prepared = seam_release;
    idx_pick_ops = &pick;
    static IbuildOps ib;
    // Same pattern for the build's table: one entry is replaced, and ibuild_ops is switched only
    // after the copy is complete.
    ib = *ibuild_ops;
    ib.create_isrc_spill = seam_create_isrc_spill;
    ibuild_ops = &ib;
}
