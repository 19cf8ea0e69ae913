// ftidx_build.cpp: the bulk build of a full-text index partition: the (word, position)
// entries of every row, sorted, packed into tuples of up to 24 items and written let by
// let; a let is closed once half a chunk has gone into it, and the next one is appended
// behind the chain's tail. A word may continue from one let into the next, whose header
// then names it.
#include <string.h>

#include <algorithm>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx_dir.h"
#include "storage/let/idxlet_clu.h"
#include "storage/fulltext/ftidx.h"
#include "storage/fulltext/ftlet_int.h"
#include "storage/fulltext/vocable.h"
#include "storage/fulltext/word_split.h"
#include "storage/gstore/gstore.h"
#include "storage/store/store.h"
#include "types/composite/composite.h"

long long g_ftidx_bulk_rows = 0xFFFFF;

namespace {

constexpr int BULK_ITEMS = 24;   // items of a tuple written in bulk
constexpr int BULK_COUNT = 127;  // an occurrence count written in bulk is held here

// The writer of one index partition (slot): opens lets along the chain and hands them
// whole tuples.
class BldFtCtl {
public:
    BldFtCtl(Index* idx, int slot) : idx_(idx), slot_(slot) {}
    ~BldFtCtl() {
        delete writer_;
        // a build that fails gives the holder's stream up; the part it was filling stays
        // reset there, so nothing takes it for a built let
        if (stream_) idxlet_clu_ops->stream_abort(stream_);
    }
    // One entry (word, position, count).
    void insert_irow(const uint8_t* word, int len, int64_t pos, int count) {
        if (!open_) open_let(word, len);
        rows_++;
        if (held_len_ >= 0 && len == word_len_ && memcmp(held_ + 2, word, size_t(len)) == 0 &&
            ftl_items(held_) < BULK_ITEMS) {
            int n = ftl_items(held_);
            uint8_t* it = held_ + 2 + len + FT_ITEM * n;
            put_u64le(it, uint64_t(pos));
            put_u16le(it + 8, uint16_t(count));
            ftl_set_head(held_, len, n + 1);
            return;
        }
        if (held_len_ >= 0) {
            send_held();
            if (bytes_ >= uint32_t(g_chunk_size / 2)) {
                flush();
                open_let(word, len);
            }
        }
        word_len_ = len;
        held_len_ = 2 + len;
        memcpy(held_ + 2, word, size_t(len));
        ftl_set_head(held_, len, 1);
        put_u64le(held_ + 2 + len, uint64_t(pos));
        put_u16le(held_ + 2 + len + 8, uint16_t(count));
    }
    // Closes the open let (the held-back tuple goes in first).
    void flush() {
        if (!open_) return;
        if (held_len_ >= 0) send_held();
        if (stream_) {
            LetStream* st = stream_;
            stream_ = nullptr;  // stream_end frees it, also when it fails
            idxlet_clu_ops->stream_end(st);
        } else {
            writer_->finish();
            delete writer_;
            writer_ = nullptr;
        }
        open_ = false;
        bytes_ = 0;
    }

private:
    void put(const uint8_t* tuple, int len) {
        if (stream_) idxlet_clu_ops->stream_put(stream_, tuple, len);
        else writer_->add(tuple, len);
    }
    void send_held() {
        int len = ftl_len(held_);
        put(held_, len);
        bytes_ += uint32_t(len + 2);
        held_len_ = -1;
    }
    void open_let(const uint8_t*, int) {
        IdxPartSlot& s = idx_->slots[slot_];
        GStore rec{};
        if (lets_ == 0) {
            if (!get_gstore(s.head, rec)) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        } else if (!append_gstore(s.head, get_tail_gstore(s.head, nullptr), &rec)) {
            om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        }
        int m = gsto_major_slot(rec);
        if (m < 0 || rec.NODE_ID[m] == 0) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        if (rec.NODE_ID[m] != my_node_id) {
            // the holder of the major copy packs the tuples into blocks and builds the
            // let's tree; its blocks are logged there as a local let's are here
            stream_ = idxlet_clu_ops->stream_open(LET_STREAM_FT, rec.NODE_ID[m], rec.STORE_NO[m], 0, true);
        } else {
            Store* st = get_store(rec.STORE_NO[m]);
            if (!st) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
            writer_ = new FtLetWriter;
            writer_->begin(st);
        }
        if (lets_ == 0) {
            // the partition's first let begins with the empty word
            uint8_t empty[FT_EMPTY_TUPLE] = {};
            put(empty, FT_EMPTY_TUPLE);
            bytes_ = FT_EMPTY_TUPLE + 2;
        }
        lets_++;
        open_ = true;
    }

    Index* idx_;
    int slot_;
    FtLetWriter* writer_ = nullptr;  // the open let held here
    LetStream* stream_ = nullptr;    // or the stream to the node that holds it
    bool open_ = false;
    int lets_ = 0;
    uint32_t bytes_ = 0;
    uint64_t rows_ = 0;
    int word_len_ = 0;
    int held_len_ = -1;
    uint8_t held_[2 + FT_WORD_MAX + FT_ITEM * BULK_ITEMS];
};

}  // namespace

void FtBulkBuild::add(Record* rec, long long pos) {
    int f = idx_->ft_field_no;
    if (f < 0 || f >= rec->n_cols) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    OMVar hold{};
    struct Clear {
        OMVar* v;
        ~Clear() { var_clear(v); }
    } clear{&hold};
    Word* words = ftidx_split_value(idx_, &rec->cols[f], &hold);
    if (!words) return;
    int slot = 0;
    try {
        if (by_slot_) slot = btidx::rec_slot(idx_, rec);
    } catch (...) {
        free_word_list(words);
        throw;
    }
    for (Word* w = words; w; w = w->next) {
        Ent e;
        e.off = uint32_t(text_.size());
        e.len = w->length;
        e.count = uint16_t(w->count > BULK_COUNT ? BULK_COUNT : w->count);
        e.slot = slot;
        e.pos = pos;
        text_.insert(text_.end(), w->text, w->text + w->length);
        ents_.push_back(e);
    }
    free_word_list(words);
}

void FtBulkBuild::add_word(const void* word, int len, int count, long long pos) {
    // what no tuple can hold is left out, as the index's own split leaves it out
    if (len <= 0 || len > FT_WORD_MAX) return;
    Ent e;
    e.off = uint32_t(text_.size());
    e.len = uint16_t(len);
    e.count = uint16_t(count > BULK_COUNT ? BULK_COUNT : (count < 1 ? 1 : count));
    e.slot = 0;
    e.pos = pos;
    text_.insert(text_.end(), static_cast<const char*>(word), static_cast<const char*>(word) + len);
    ents_.push_back(e);
}

void FtBulkBuild::write(int slot) {
    for (Ent& e : ents_) e.slot = slot;
    write_slot(slot, 0, ents_.size());
    ents_.clear();
    text_.clear();
}

void FtBulkBuild::write_all() {
    // what the rows gave goes slot by slot; every slot's array is read again, also one
    // that took nothing
    std::stable_sort(ents_.begin(), ents_.end(), [](const Ent& a, const Ent& b) { return a.slot < b.slot; });
    const int slots = (idx_->PARTI_NUM > 0 ? idx_->PARTI_NUM : 1) * (idx_->SUBPARTI_NUM > 0 ? idx_->SUBPARTI_NUM : 1);
    size_t first = 0;
    for (int k = 0; k < slots; k++) {
        size_t end = first;
        while (end < ents_.size() && ents_[end].slot == k) end++;
        write_slot(k, first, end);
        first = end;
    }
    // a slot outside the index cannot have been given: rec_slot answers inside it
    if (first != ents_.size()) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    ents_.clear();
    text_.clear();
}

void FtBulkBuild::write_slot(int slot, size_t first, size_t end) {
    const char* base = text_.data();
    std::sort(ents_.begin() + long(first), ents_.begin() + long(end), [base](const Ent& a, const Ent& b) {
        int c = ft_word_cmp(reinterpret_cast<const uint8_t*>(base + a.off), a.len,
                            reinterpret_cast<const uint8_t*>(base + b.off), b.len);
        return c ? c < 0 : a.pos < b.pos;
    });
    {
        BldFtCtl ctl(idx_, slot);
        for (size_t i = first; i < end; i++) {
            const Ent& e = ents_[i];
            ctl.insert_irow(reinterpret_cast<const uint8_t*>(base + e.off), e.len, e.pos, e.count);
        }
        ctl.flush();
    }
    // the lets written are entered in the slot's array by reading the chain again
    open_index_parti(idx_, slot, idx_->slots[slot].head);
}
