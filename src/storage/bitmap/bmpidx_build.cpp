// bmpidx_build.cpp: the bulk writer of one bitmap index partition. Entries arrive in the
// let order (keys, then position); the positions of one key within one group of 64 fold
// into one entry, which is held back until the next entry shows it can take no more bits.
// The partition's lets are written one after another through the part streams, each
// closed at 3/5 of a chunk, so a let keeps room for later inserts.
#include <string.h>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/bitmap/bmplet_int.h"
#include "storage/btree/btidx.h"
#include "storage/let/idxlet_clu.h"
#include "storage/let/let_notice.h"
#include "storage/gstore/gstore.h"

namespace {

// The low sentinel: position -1, bitmap 0, length 20, one offset 0 (no key).
void sentinel(uint8_t* s) {
    memset(s, 0, BMP_SENTINEL_LEN);
    put_u64le(s, ~uint64_t(0));
    put_u16le(s + 16, BMP_SENTINEL_LEN);
}

}  // namespace

BldBmpCtl::BldBmpCtl(Index* idx, int slot) : idx_(idx), slot_(slot) {}

BldBmpCtl::~BldBmpCtl() {
    // a build that ended early gives its open let up: no let that looks built is left
    if (stream_) idxlet_clu_ops->stream_abort(stream_);
    if (let_) mc_free(let_);
    if (held_) mc_free(held_);
}

void BldBmpCtl::open_let(const BmpLRow* first) {
    const uint32_t head = idx_->slots[slot_].head;
    GStore rec{};
    if (rows_ == 0) {
        if (!get_gstore(head, rec)) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
    } else if (!append_gstore(head, get_tail_gstore(head, nullptr), &rec)) {
        om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
    }
    const int m = gsto_major_slot(rec);
    if (m < 0 || rec.NODE_ID[m] == 0) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
    stream_ = idxlet_clu_ops->stream_open(LET_STREAM_BMP, rec.NODE_ID[m], rec.STORE_NO[m], idx_->key_num, false);
    gsto_ = rec.GSTO_NO;
    bytes_ = 0;
    if (rows_ == 0) {
        // the partition's first let begins with the low sentinel and has the keyless header
        uint8_t s[BMP_SENTINEL_LEN];
        sentinel(s);
        let_ = make_bmplet(reinterpret_cast<const BmpLRow*>(s), gsto_, idx_->key_num);
        send(s, BMP_SENTINEL_LEN);
    } else {
        let_ = make_bmplet(first, gsto_, idx_->key_num);
    }
}

void BldBmpCtl::send(const void* row, int len) {
    idxlet_clu_ops->stream_put(stream_, row, len);
    bytes_ += len + 2;
}

void BldBmpCtl::send_held() {
    send(held_, bmp_lrow_len(held_));
    mc_free(held_);
    held_ = nullptr;
}

void BldBmpCtl::insert_irow(const BmpLRow* row) {
    const int len = bmp_lrow_len(row);
    if (len < BMPL_HEAD + 2 * idx_->key_num || len > BMP_MAX_IROW) om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, BMP_MAX_IROW);
    if (!stream_) open_let(held_ ? held_ : row);
    // this row as an entry: its group's base and its bit
    auto* e = static_cast<BmpLRow*>(mc_alloc(curr_mem(), size_t(len)));
    memcpy(e, row, size_t(len));
    const uint64_t p = get_u64le(row->bytes);
    put_u64le(e->bytes, p & ~uint64_t(63));
    memset(e->bytes + 8, 0, 8);
    e->bytes[8 + ((p >> 3) & 7)] = uint8_t(1u << (p & 7));
    rows_++;
    if (held_) {
        bmp::Cmp c;
        c.init(idx_->key_types, idx_->key_num);
        bool bad = false;
        const int r = bmp::cmp_entry(c, e->bytes, len, held_->bytes, bmp_lrow_len(held_), BMPL_HEAD, bad);
        // a let's entries must follow its order: an input out of order is refused rather
        // than written where no search would find it
        if (bad || r < 0) {
            mc_free(e);
            om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        }
        if (r == 0) {
            held_->bytes[8 + ((p >> 3) & 7)] |= e->bytes[8 + ((p >> 3) & 7)];
            mc_free(e);
            return;
        }
        send_held();
        if (bytes_ >= g_chunk_size * 3 / 5) flush();
    }
    held_ = e;
}

void BldBmpCtl::flush() {
    if (!stream_ && held_) open_let(held_);
    if (!stream_) return;
    if (held_) send_held();
    LetStream* st = stream_;
    stream_ = nullptr;  // stream_end frees it, also when it fails
    idxlet_clu_ops->stream_end(st);
    bytes_ = 0;
    Bmplet* done = let_;
    let_ = nullptr;
    struct Free {
        Bmplet* b;
        ~Free() { mc_free(b); }
    } free_let{done};
    idxlet_announce_append(LET_BITMAP, idx_->rebuild != 0, idx_->db_id, idx_->table_id, idx_->index_id, slot_, gsto_,
                           done);
}
