// table_lob.cpp: large-object columns of table rows: the stored forms of new values, the
// in-place rewrite of the objects a row owns, the client stream of a value and the
// commit-time release of a deleted row's objects. Design: storage/lob/DESIGN-lob.md
// "Large-object columns".
#include "storage/road/table_lob.h"

#include <pthread.h>
#include <string.h>

#include <deque>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx.h"
#include "storage/file/ctl_file.h"
#include "storage/lob/lob_access.h"
#include "storage/rtree/rtidx.h"
#include "storage/table/table.h"
#include "storage/road/table_row_int.h"
#include "txn/trans.h"
#include "types/composite/composite.h"
#include "types/lob/lob_store.h"
#include "types/value.h"

static void delay_del_lob(void* data, bool ok);
static void copy_lob(LobCtlRec& target, LobCtlRec& source, int length, int flags);

namespace {

constexpr int COPY_ROUND = 65536;
// A client's stream chunk is read through a buffer of at most this size, whatever
// length the chunk announces: a client cannot make the server hold more.
constexpr uint32_t STREAM_ROUND = 65536;

[[noreturn]] void bad_form() {
    om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    throw_ex(ERR_LVL_ERROR, ERR_DATA_FORMAT);
}

// The descriptor of a LOB cell, checked against the cell's length for its tag; null when
// the cell carries no data block.
const uint8_t* desc_of(const OMVar* c) {
    if (!(c->len_word & VAR_INDIRECT)) {
        // Nothing but an empty in-row value fits the value slot; other bytes there are
        // no descriptor, and storing them as empty would lose them.
        uint32_t n = var_len(c);
        if (n == 0) return nullptr;
        if (n == uint32_t(LOB_INROW_HEAD) && get_uint_le(c->val.b, 3) == LOB_TAG_INLINE && get_u32le(c->val.b + 4) == 0)
            return nullptr;
        bad_form();
    }
    if (!c->val.ptr) return nullptr;
    const auto* d = static_cast<const uint8_t*>(c->val.ptr);
    uint32_t n = var_len(c);
    if (n < uint32_t(LOB_INROW_HEAD)) bad_form();
    uint32_t len = get_u32le(d + 4);
    switch (get_uint_le(d, 3)) {
    case LOB_TAG_INLINE:
        if (uint64_t{len} + LOB_INROW_HEAD > n) bad_form();
        break;
    case LOB_TAG_MEM:
    case LOB_TAG_OWNED: {
        if (n < uint32_t(LOB_REF_SIZE)) bad_form();
        const uint8_t* p;
        memcpy(&p, d + 8, sizeof p);
        if (len && !p) bad_form();
        break;
    }
    case LOB_TAG_STORED:
    case LOB_TAG_STREAM:
        if (n < uint32_t(LOB_REF_SIZE)) bad_form();
        break;
    default: bad_form();
    }
    return d;
}
uint32_t tag_of(const uint8_t* d) { return uint32_t(get_uint_le(d, 3)); }
long long addr_of(const uint8_t* d) { return (long long)get_u64le(d + 8); }
const char* mem_bytes_of(const uint8_t* d) {
    const char* p;
    memcpy(&p, d + 8, sizeof p);
    return p;
}

// The cell takes a fresh block of size bytes of its own (filled by fill before the old
// value, which the bytes may come from, is released); it stays assigned if it was.
template <class Fill>
void reform(OMVar* c, uint32_t size, Fill fill) {
    OMVar fresh{};
    auto* buf = static_cast<uint8_t*>(var_reserve(&fresh, size));
    memset(buf, 0, size);
    fill(buf);
    uint32_t changed = c->buf_word & VAR_COL_CHANGED;
    var_clear(c);
    *c = fresh;
    c->val.ptr = buf;
    c->len_word = VAR_NOTNULL | VAR_INDIRECT | size;
    c->buf_word |= changed;
}
void set_inrow(OMVar* c, const char* bytes, uint32_t n, uint8_t cs) {
    reform(c, uint32_t(LOB_INROW_HEAD) + n, [&](uint8_t* b) {
        put_uint_le(b, LOB_TAG_INLINE, 3);
        b[3] = cs;
        put_u32le(b + 4, n);
        if (n) memcpy(b + LOB_INROW_HEAD, bytes, n);
    });
}
void set_ref(OMVar* c, uint32_t len, long long addr, uint8_t cs) {
    reform(c, uint32_t(LOB_REF_SIZE), [&](uint8_t* b) {
        put_uint_le(b, LOB_TAG_STORED, 3);
        b[3] = cs;
        put_u32le(b + 4, len);
        put_u64le(b + 8, uint64_t(addr));
    });
}
void set_null(OMVar* c) {
    uint32_t changed = c->buf_word & VAR_COL_CHANGED;
    var_clear(c);
    c->len_word = uint32_t(LOB_REF_SIZE);
    c->buf_word |= changed;
}

// The LOB chain of a record's store slot, found once per record and only when needed.
struct Chain {
    Table* t;
    Record* rec;
    int slot = -1;
    uint32_t of(const LobCol& l) {
        if (slot < 0) slot = t->parti_type ? record_store_slot(t, rec) : 0;
        uint32_t g = (t->parti_type && l.gsto_nos) ? l.gsto_nos[slot] : l.gsto_no;
        if (!g) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        return g;
    }
};

// An object made for a row: a rollback of the command, to a savepoint before it, or of
// the transaction frees it again by the undo of its creation (the row that referenced it
// is undone first), so an insert or update that does not stay leaves no object behind.
long long took_new(long long addr) {
    undo_reg_lob_new(addr);
    return addr;
}

// Queues the release of an object the row no longer references: it runs after the
// commit record, and a failed command or a rollback to a savepoint before it drops it
// (the row's reference comes back with the undo).
void queue_free(long long addr) {
    TransCtl* tc = _curr_thd ? _curr_thd->trans : nullptr;
    if (!tc) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    MutexGuard g(trans_op_mutex(tc));
    auto* p = static_cast<uint8_t*>(mc_alloc(&tc->mem, 8));
    put_u64le(p, uint64_t(addr));
    on_cmd_idx_delay(delay_del_lob, p);
}

// Whether an index takes its entries from the content of column f (the words of a
// full-text index, the shape of an R-tree): such an index must see an old value's bytes.
bool content_indexed(const Table* t, int f) {
    for (List* c = t->indexes; c; c = lnext(c)) {
        const auto* idx = static_cast<const Index*>(lfirst(c));
        if (!idx->valid) continue;
        if (idx->kind == INDEX_FULLTEXT && idx->ft_field_no == f) return true;
        if (idx->kind == INDEX_RTREE && idx->key_num == 1 && idx->cols[0].field_no == f) return true;
    }
    return false;
}

// An update rewrites the object the old row owns in place, at the same address, so the
// old record would then read the new bytes and the indexes above would remove the new
// value's entries instead of the old one's. The old record's cell takes the old bytes as
// a value of its own first ('(' form, read whole).
void keep_old_content(OMVar* o, long long addr, uint8_t cs) {
    LobCtlRec ctl;
    open_lob(ctl, addr, false);
    const int n = ctl.lob_len > 0 ? ctl.lob_len : 0;
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), size_t(n) + 1));
    struct Free {
        char* p;
        ~Free() { mc_free(p); }
    } f{buf};
    if (n && read_lob(ctl, 0, buf, n) != n) om_raise2(ERR_LVL_ERROR, ERR_INVALID_LOB);
    set_inrow(o, buf, uint32_t(n), cs);
}

int checked_len(uint32_t n) {
    if (n > uint32_t(INT32_MAX)) om_raise2(ERR_LVL_ERROR, ERR_LOB_WRITE);
    return int(n);
}

// A memory value ('*' or '+') of a column with no object of its own: in the row when
// small enough and allowed, else in a new object.
void store_mem(const LobCol& l, Chain& ch, OMVar* c, const uint8_t* d, int flags) {
    uint32_t n = get_u32le(d + 4);
    const char* bytes = mem_bytes_of(d);
    uint8_t cs = d[3];
    if (l.present && n <= uint32_t(LOB_INROW_MAX)) {
        set_inrow(c, bytes, n, cs);
        return;
    }
    LobCtlRec ctl;
    create_lob(ctl, ch.of(l), bytes, checked_len(n), flags);
    set_ref(c, n, took_new((long long)ctl.first_poss[0]), cs);
}

// A new object holding a copy of the stored object at src.
long long copy_new(const LobCol& l, Chain& ch, long long src, int flags, int* len) {
    LobCtlRec from, to;
    open_lob(from, src, false);
    create_lob(to, ch.of(l), nullptr, 0, flags);
    took_new((long long)to.first_poss[0]);
    copy_lob(to, from, from.lob_len, flags);
    *len = from.lob_len;
    return (long long)to.first_poss[0];
}

// The client stream exchange: 'S' and the stream id go out, chunks (big-endian u32
// length, the bytes) come back until a zero length; every byte is written into ctl from
// offset `from` on. Answers the number of bytes streamed.
long long stream_into(LobCtlRec& ctl, const uint8_t* d, unsigned from, int flags) {
    DBC* dbc = _curr_thd ? _curr_thd->session : nullptr;
    if (!dbc) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    uint8_t head[9];
    head[0] = 'S';
    memcpy(head + 1, d + 8, 8);
    if (dbc_send(dbc, head, 9) < 0 || dbc->ops->flush(dbc) < 0) om_raise2(ERR_LVL_ERROR, ERR_NET_SEND);
    char* buf = nullptr;
    long long total = 0;
    try {
        for (;;) {
            uint8_t lb[4];
            if (dbc->ops->read(dbc, lb, 4) != 4) om_raise2(ERR_LVL_ERROR, ERR_NET_RECV);
            uint32_t n = get_u32be(lb);
            if (n == 0) break;
            // The total must stay an object length: refused before anything is read.
            if (uint64_t(from) + uint64_t(total) + n > uint64_t(INT32_MAX)) om_raise2(ERR_LVL_ERROR, ERR_LOB_WRITE);
            if (!buf) buf = static_cast<char*>(mc_alloc(curr_mem(), STREAM_ROUND));
            while (n) {
                uint32_t k = n < STREAM_ROUND ? n : STREAM_ROUND;
                if (dbc->ops->read(dbc, buf, int(k)) != int(k)) om_raise2(ERR_LVL_ERROR, ERR_NET_RECV);
                write_lob(ctl, unsigned(from + total), buf, int(k), flags);
                total += k;
                n -= k;
            }
        }
    } catch (...) {
        if (buf) mc_free(buf);
        throw;
    }
    if (buf) mc_free(buf);
    return total;
}

const LobCol* lob_col(Table* t, int k, Record* rec) {
    const LobCol& l = t->lob_cols[k];
    return (l.field_no >= 0 && l.field_no < rec->n_cols) ? &l : nullptr;
}

}  // namespace

// Copies length bytes of source into target from offset 0 in rounds of at most 64 KiB,
// then cuts target to that length (target open for writing).
static void copy_lob(LobCtlRec& target, LobCtlRec& source, int length, int flags) {
    int done = 0;
    if (length > 0) {
        int cap = length < COPY_ROUND ? length : COPY_ROUND;
        char* buf = static_cast<char*>(mc_alloc(curr_mem(), size_t(cap)));
        try {
            while (done < length) {
                int k = length - done < cap ? length - done : cap;
                int got = read_lob(source, unsigned(done), buf, k);
                if (got <= 0) break;
                write_lob(target, unsigned(done), buf, got, flags);
                done += got;
            }
        } catch (...) {
            mc_free(buf);
            throw;
        }
        mc_free(buf);
    }
    // Fewer bytes than asked: the source's pieces are not all reachable.
    if (done != (length > 0 ? length : 0)) om_raise2(ERR_LVL_ERROR, ERR_INVALID_LOB);
    trunc_lob(target, unsigned(done), flags);
}

void try_insert_blob(Table* t, Record* rec, int flags) {
    Chain ch{t, rec};
    for (int k = 0; k < t->lob_field_num; k++) {
        const LobCol* l = lob_col(t, k, rec);
        if (!l) continue;
        OMVar* c = &rec->cols[l->field_no];
        if (var_is_null(c)) {
            set_null(c);
            continue;
        }
        const uint8_t* d = desc_of(c);
        if (!d) {
            set_inrow(c, nullptr, 0, 0);
            continue;
        }
        switch (tag_of(d)) {
        case LOB_TAG_MEM:
        case LOB_TAG_OWNED: store_mem(*l, ch, c, d, flags); break;
        case LOB_TAG_STORED: {
            // A row never shares an object with another row.
            uint8_t cs = d[3];
            int len = 0;
            long long a = copy_new(*l, ch, addr_of(d), flags, &len);
            set_ref(c, uint32_t(len), a, cs);
            break;
        }
        case LOB_TAG_STREAM: {
            uint8_t cs = d[3];
            LobCtlRec ctl;
            create_lob(ctl, ch.of(*l), nullptr, 0, flags);
            took_new((long long)ctl.first_poss[0]);
            long long n = stream_into(ctl, d, 0, flags);
            trunc_lob(ctl, unsigned(n), flags);
            set_ref(c, uint32_t(n), (long long)ctl.first_poss[0], cs);
            break;
        }
        default: break;  // '(' is already stored form
        }
    }
}

void try_insert_mblob(Table* t, Record* rec, int flags) {
    Chain ch{t, rec};
    for (int k = 0; k < t->lob_field_num; k++) {
        const LobCol* l = lob_col(t, k, rec);
        if (!l) continue;
        OMVar* c = &rec->cols[l->field_no];
        if (var_is_null(c)) {
            set_null(c);
            continue;
        }
        const uint8_t* d = desc_of(c);
        if (!d) continue;
        uint32_t tag = tag_of(d);
        if (tag == LOB_TAG_MEM || tag == LOB_TAG_OWNED) store_mem(*l, ch, c, d, flags);
    }
}

void try_update_blob(Table* t, Record* old_rec, Record* new_rec, int flags) {
    // The partition of the new row is found from the complete row: unassigned columns
    // read as the old row's values (views, owning nothing).
    Record* whole = new_rec;
    if (t->parti_type && old_rec) {
        size_t sz = sizeof(Record) + sizeof(OMVar) * size_t(new_rec->n_cols);
        whole = static_cast<Record*>(mc_alloc(curr_mem(), sz));
        memcpy(whole, new_rec, sz);
        for (int i = 0; i < whole->n_cols; i++) {
            OMVar* c = &whole->cols[i];
            if (!(c->buf_word & VAR_COL_CHANGED) && var_is_null(c) && i < old_rec->n_cols) *c = old_rec->cols[i];
            c->own_buf = nullptr;
            c->buf_word &= ~(VAR_CAP_MASK | VAR_OWNS_OBJ);
        }
    }
    Chain ch{t, whole};
    struct FreeWhole {
        Record* w;
        Record* n;
        ~FreeWhole() {
            if (w != n) mc_free(w);
        }
    } free_whole{whole, new_rec};
    for (int k = 0; k < t->lob_field_num; k++) {
        const LobCol* l = lob_col(t, k, new_rec);
        if (!l) continue;
        OMVar* c = &new_rec->cols[l->field_no];
        if (!(c->buf_word & VAR_COL_CHANGED)) continue;
        // The object the row owns, if any: an old reference.
        long long owned = 0;
        if (old_rec && l->field_no < old_rec->n_cols) {
            const OMVar* o = &old_rec->cols[l->field_no];
            const uint8_t* od = var_is_null(o) ? nullptr : desc_of(o);
            if (od && tag_of(od) == LOB_TAG_STORED) owned = addr_of(od);
            if (owned && !var_is_null(c) && content_indexed(t, l->field_no))
                keep_old_content(&old_rec->cols[l->field_no], owned, od[3]);
        }
        if (var_is_null(c)) {
            // The row references the object no more: it goes when the update commits.
            if (owned) queue_free(owned);
            continue;
        }
        const uint8_t* d = desc_of(c);
        if (!d) {
            if (!owned) {
                set_inrow(c, nullptr, 0, 0);
            } else {
                LobCtlRec ctl;
                open_lob(ctl, owned, true);
                trunc_lob(ctl, 0, flags);
                set_ref(c, 0, owned, 0);
            }
        } else {
            uint8_t cs = d[3];
            switch (tag_of(d)) {
            case LOB_TAG_STORED: {
                long long src = addr_of(d);
                if (!owned) {
                    int len = 0;
                    long long a = copy_new(*l, ch, src, flags, &len);
                    set_ref(c, uint32_t(len), a, cs);
                    break;
                }
                LobCtlRec to;
                open_lob(to, owned, true);
                int len = to.lob_len;
                if (src != owned) {
                    LobCtlRec from;
                    open_lob(from, src, false);
                    copy_lob(to, from, from.lob_len, flags);
                    len = from.lob_len;
                }
                set_ref(c, uint32_t(len), owned, cs);
                break;
            }
            case LOB_TAG_STREAM: {
                LobCtlRec ctl;
                if (owned) {
                    open_lob(ctl, owned, true);
                } else {
                    create_lob(ctl, ch.of(*l), nullptr, 0, flags);
                    took_new((long long)ctl.first_poss[0]);
                }
                long long n = stream_into(ctl, d, 0, flags);
                trunc_lob(ctl, unsigned(n), flags);
                set_ref(c, uint32_t(n), (long long)ctl.first_poss[0], cs);
                break;
            }
            case LOB_TAG_MEM:
            case LOB_TAG_OWNED: {
                if (!owned) {
                    store_mem(*l, ch, c, d, flags);
                    break;
                }
                uint32_t n = get_u32le(d + 4);
                LobCtlRec ctl;
                open_lob(ctl, owned, true);
                if (n) write_lob(ctl, 0, mem_bytes_of(d), checked_len(n), flags);
                trunc_lob(ctl, n, flags);
                set_ref(c, n, owned, cs);
                break;
            }
            default:
                // '(' is already stored form: the bytes move into the row, and the
                // object goes when the update commits.
                if (owned) queue_free(owned);
                break;
            }
        }
        c->buf_word |= VAR_COL_CHANGED;
    }
}

namespace {

// An object waits for the transactions active when its release committed: all of them
// have ids below the next id to give at that moment, so it may go once the oldest active
// id reaches that number.
struct FreedLob {
    uint64_t horizon;
    long long addr;
};
pthread_mutex_t freed_lobs_lock = PTHREAD_MUTEX_INITIALIZER;
std::deque<FreedLob>* freed_lobs;  // in commit order (guarded by: freed_lobs_lock)

uint64_t next_trans_id() {
    MutexGuard g(&trans_act_lock);
    return g_ctl_var.TRANS_ID;
}

bool horizon_passed(uint64_t horizon) {
    MutexGuard g(&trans_act_lock);
    return min_act_trans_id == 0 || min_act_trans_id >= horizon;
}

}  // namespace

// The queued deletion, run after the commit record: hands the object whose address is
// the u64 at data to the purge below.
static void delay_del_lob(void* data, bool) {
    long long addr = (long long)get_u64le(static_cast<const uint8_t*>(data));
    if (!addr) return;
    FreedLob f{next_trans_id(), addr};
    MutexGuard g(&freed_lobs_lock);
    if (!freed_lobs) freed_lobs = new std::deque<FreedLob>();
    freed_lobs->push_back(f);
}

int purge_freed_lobs(bool all) {
    int done = 0;
    for (;;) {
        FreedLob f;
        {
            MutexGuard g(&freed_lobs_lock);
            if (!freed_lobs || freed_lobs->empty()) break;
            f = freed_lobs->front();
            // Horizons grow with commit order, so the first one not passed stops the pass
            // (one queued a moment out of order only waits a little longer).
            if (!all && !horizon_passed(f.horizon)) break;
            freed_lobs->pop_front();
        }
        try {
            delete_lob(f.addr);
        } catch (OMEx& e) {
            reg_sys_trace("LOB_PURGE", "free lob 0x%llx error errno:%d", (unsigned long long)f.addr, e.number);
            clear_error_slot();
        }
        done++;
    }
    return done;
}

int freed_lob_count() {
    MutexGuard g(&freed_lobs_lock);
    return freed_lobs ? int(freed_lobs->size()) : 0;
}

void try_delete_blob(Table* t, Record* old_rec) {
    if (!old_rec) return;
    for (int k = 0; k < t->lob_field_num; k++) {
        const LobCol* l = lob_col(t, k, old_rec);
        if (!l) continue;
        const OMVar* c = &old_rec->cols[l->field_no];
        if (var_is_null(c)) continue;
        const uint8_t* d = desc_of(c);
        if (!d || tag_of(d) != LOB_TAG_STORED) continue;
        queue_free(addr_of(d));
    }
}
