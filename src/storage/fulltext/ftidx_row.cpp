// ftidx_row.cpp: the words of table rows in a full-text index: reading and splitting the
// indexed column, entering each word in the let that takes it (having a full let split),
// removing them at commit, the positions of a word's prefix over a slot's lets, and the
// let split's move.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "storage/let/let_lookup.h"
#include "storage/let/let_notice.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx_dir.h"
#include "storage/fulltext/ftidx.h"
#include "storage/fulltext/ftlet_int.h"
#include "storage/fulltext/vocable.h"
#include "storage/fulltext/word_split.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/let/idxlet_clu.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/composite/composite.h"
#include "types/lob/lob.h"

namespace {

using btidx::rec_slot;

// A temporary table's row positions have the sign bit set (its global stores are numbered
// from 0xC0000000), which a let reads as a removed item: its index keeps them without
// that bit, which every one of its positions has.
constexpr uint64_t TMP_POS_BIT = uint64_t(1) << 63;
long long stored_pos(const Index* idx, long long pos) {
    return idx->temporary ? (long long)(uint64_t(pos) & ~TMP_POS_BIT) : pos;
}
long long row_pos(const Index* idx, long long v) { return idx->temporary ? (long long)(uint64_t(v) | TMP_POS_BIT) : v; }

using btidx::local_let;

struct WordList {
    Word* w;
    ~WordList() { free_word_list(w); }
};

// The words of the record's indexed column (curr_mem(); null for none), with the large
// object's text they may point into.
struct RecWords {
    OMVar hold{};
    Word* w = nullptr;
    RecWords(Index* idx, Record* rec) {
        int f = idx->ft_field_no;
        if (f < 0 || f >= rec->n_cols) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        try {
            w = ftidx_split_value(idx, &rec->cols[f], &hold);
        } catch (...) {
            var_clear(&hold);
            throw;
        }
    }
    ~RecWords() {
        free_word_list(w);
        var_clear(&hold);
    }
};

BmpLRow* word_row(const Word* w) {
    const void* p = w->text;
    int l = w->length;
    return make_bmplrow(0, &p, &l, 1);
}

Tablet ins_let(Index* idx, int slot, const Word* w, uint32_t& gsto, uint32_t& split, bool reread) {
    BmpLRow* r = word_row(w);
    struct Free {
        BmpLRow* r;
        ~Free() { mc_free(r); }
    } f{r};
    return get_ins_bmplet(idx, slot, r, gsto, split, reread);
}

void split_full_let(Index* idx, int slot, uint32_t gsto, uint32_t split) {
    split_full_let_with(FTLET_SPLIT, idx, slot, gsto, split);
}

// Enters one word; raises on every failure.
void insert_word(Index* idx, int slot, Word* w, int64_t pos) {
    struct Entry {
        Word* w;
        int64_t pos;
    } e{w, pos};
    auto put = [](Index* idx, int slot, void* ctx, bool reread, uint32_t& gsto, uint32_t& split) {
        auto* x = static_cast<Entry*>(ctx);
        Tablet t = ins_let(idx, slot, x->w, gsto, split, reread);
        // a let held on another node counts the word once there
        if (t.node_id == my_node_id) return ftlet_insert_item(local_let(t.sto_no), x->w, x->pos);
        const auto* text = reinterpret_cast<const uint8_t*>(x->w->text);
        return idxlet_clu_ops->ftlet_insert_item(t.node_id, t.sto_no, text, x->w->length, x->pos);
    };
    btidx::put_let_entry(idx, slot, put, &e, ftidx_split_let, FTIDX_MAX_SPLITS, FTIDX_RETRIES, "ERR_NO=%d\r\n");
}

// A row's words whose removal waits for the commit.
struct FtDelRecord {
    Index* idx;
    int32_t slot;
    int32_t n;
    int64_t pos;
    FtLRow** rows;  // null where a later insert cancelled the word's removal
};

// A removal an insert cancelled: put back when the insert is undone.
struct FtCancel {
    FtDelRecord* rec;
    int32_t at;
    FtLRow* row;
};

// An insert of a word whose removal at the same position is still pending in this
// transaction (an update that keeps the word): the removal would take the live entry at
// commit, so it is dropped and the entry, still in place, is not entered again. The
// cancelled removal is returned in `out` so that undoing the insert (a failed command, a
// rollback to a savepoint taken after the removal) puts it back.
bool cancel_pending(Index* idx, int slot, const Word* w, int64_t pos, FtCancel& out) {
    struct Want {
        Index* idx;
        int slot;
        const Word* w;
        int64_t pos;
        FtCancel* out;
    } want{idx, slot, w, pos, &out};
    auto cancel = [](void* item, void* ctx) {
        auto* r = static_cast<FtDelRecord*>(item);
        auto* q = static_cast<Want*>(ctx);
        if (r->idx != q->idx || r->slot != q->slot || r->pos != q->pos) return false;
        for (int i = 0; i < r->n; i++) {
            const uint8_t* t = r->rows[i] ? r->rows[i]->bytes : nullptr;
            if (t && ftl_word_len(t) == q->w->length && memcmp(t + 2, q->w->text, q->w->length) == 0) {
                *q->out = FtCancel{r, i, r->rows[i]};
                r->rows[i] = nullptr;
                return true;
            }
        }
        return false;
    };
    return btidx::cancel_pending_delete(delay_del_ftidx, cancel, &want);
}

}  // namespace

void (*ftidx_split_let)(Index*, int, uint32_t, uint32_t) = split_full_let;

Word* ftidx_split(Index* idx, const char* text, int len) {
    return ft_split_words(static_cast<VocableTable*>(idx->vocable), idx->word_len, text, len);
}

Word* ftidx_split_value(Index* idx, const OMVar* v, OMVar* hold) {
    if (var_is_null(v) || var_len(v) == 0) return nullptr;
    const int f = idx->ft_field_no;
    const bool lob = idx->table && f >= 0 && f < idx->table->field_num && idx->table->fields[f].is_lob;
    if (!lob) return ftidx_split(idx, static_cast<const char*>(var_data(v)), int(var_len(v)));
    // a large object's text is read whole through its descriptor, for the row's change
    // and for the test of a found row alike, so both see the same words
    const char* text = nullptr;
    uint32_t len = 0;
    if (!lob_row_bytes(v, hold, &text, &len) || len == 0) return nullptr;
    return ftidx_split(idx, text, int(len));
}

Word* ft_split_words(VocableTable* vocable, int word_len, const char* text, int len) {
    Word* words;
    if (vocable) {
        // the vocabulary records words as the text writes them: upper-cased here like the
        // n-gram words and the words of a search pattern, so that case does not decide a
        // match; the occurrences are counted again per upper-cased word
        Word* all = split_text_by_voc_tab(text, len, vocable, SPLIT_OVERLAP, false);
        WordList keep{all};
        int n = 0;
        for (Word* w = all; w; w = w->next) n++;
        unsigned nb = unsigned(n < 16 ? 16 : n);
        std::vector<Word*> buckets(nb, nullptr);
        for (Word* w = all; w; w = w->next) add_new_word_upper(buckets.data(), nb, w->text, w->length);
        words = nullptr;
        for (Word* b : buckets)
            while (b) {
                Word* next = b->next;
                b->next = words;
                words = b;
                b = next;
            }
    } else {
        words = split_text_by_len(text, len, word_len, true);
    }
    // what no tuple can hold is left out
    Word** link = &words;
    while (*link) {
        Word* w = *link;
        if (w->length > FT_WORD_MAX || w->length == 0) {
            *link = w->next;
            w->next = nullptr;
            free_word_list(w);
        } else {
            link = &w->next;
        }
    }
    return words;
}

void ftidx_load_vocable(Index* idx, const char* name) {
    idx->vocable = nullptr;
    if (!name || !*name) return;
    Thd* t = _curr_thd;
    int before = t ? t->err_level : 0;
    // a file that does not load leaves the index splitting by n-grams of its word length;
    // the failure it recorded is not the statement's
    idx->vocable = load_vocable_table(name);
    if (t && before <= 1 && t->err_level > 1) clear_error_record();
}

Filter* load_filter(const char*) { return nullptr; }
void free_filter(Filter*) {}

namespace {

// The entries a command entered, taken out again when the command fails or the
// transaction rolls back (entries carry no transaction information, and a search does
// not test its rows again): the record serves both lists and runs once.
struct FtInsUndo {
    FtDelRecord rec;
    int32_t n_cancels;
    FtCancel* cancels;
    uint8_t done;
};

void undo_ins_ftidx(void* data, bool) {
    auto* u = static_cast<FtInsUndo*>(data);
    if (!u || u->done) return;
    u->done = 1;
    // the removals the insert cancelled are due again: the row keeps its older words
    for (int i = 0; i < u->n_cancels; i++) u->cancels[i].rec->rows[u->cancels[i].at] = u->cancels[i].row;
    for (int i = 0; i < u->rec.n; i++) {
        if (!u->rec.rows[i]) continue;
        // an entry that cannot be taken out stays: the rollback itself must go on
        try {
            ftidx_del_irow(u->rec.idx, u->rec.slot, u->rec.rows[i]);
        } catch (const OMEx& e) {
            reg_sys_trace("TRANS_COMMIT", "full-text undo of index %d err_no:%d", u->rec.idx->index_id, e.number);
            clear_error_record();
        }
    }
}

// Copies the words' entries into the transaction's memory (caller holds its mutex).
void copy_rows(TransCtl* c, FtDelRecord* r, Index* idx, int slot, long long pos, Word* words, int n, const char* keep) {
    r->idx = idx;
    r->slot = slot;
    r->pos = pos;
    r->n = n;
    r->rows = static_cast<FtLRow**>(mc_alloc0(&c->mem, sizeof(FtLRow*) * size_t(n > 0 ? n : 1)));
    int i = 0;
    for (Word* w = words; w; w = w->next, i++) {
        if (keep && !keep[i]) continue;
        int len = 2 + w->length + FT_ITEM;
        auto* t = static_cast<uint8_t*>(mc_alloc(&c->mem, size_t(len)));
        ftl_set_head(t, w->length, 1);
        memcpy(t + 2, w->text, w->length);
        put_u64le(t + 2 + w->length, uint64_t(pos));
        put_u16le(t + 2 + w->length + 8, 1);
        r->rows[i] = reinterpret_cast<FtLRow*>(t);
    }
}

}  // namespace

void insert_ftidx(Index* idx, Record* rec, long long pos) {
    pos = stored_pos(idx, pos);
    if (pos < 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    RecWords words(idx, rec);
    if (!words.w) return;
    int slot = rec_slot(idx, rec);
    // an index being built (not ready) is dropped whole when its build fails: its
    // entries need no undo, and the undo must not outlive the index
    TransCtl* c = !idx->temporary && idx->ready && _curr_thd ? _curr_thd->trans : nullptr;
    int n = 0;
    for (Word* w = words.w; w; w = w->next) n++;
    std::vector<char> entered(size_t(n), 0);
    std::vector<FtCancel> cancels;
    int i = 0;
    auto register_undo = [&] {
        if (!c) return;
        MutexGuard g(trans_op_mutex(c));
        auto* u = static_cast<FtInsUndo*>(mc_alloc0(&c->mem, sizeof(FtInsUndo)));
        copy_rows(c, &u->rec, idx, slot, pos, words.w, n, entered.data());
        if (!cancels.empty()) {
            u->cancels = static_cast<FtCancel*>(mc_alloc(&c->mem, sizeof(FtCancel) * cancels.size()));
            std::copy(cancels.begin(), cancels.end(), u->cancels);
            u->n_cancels = int32_t(cancels.size());
        }
        on_cmd_err(undo_ins_ftidx, u);
        on_trans_abort_sp(undo_ins_ftidx, u);
    };
    try {
        for (Word* w = words.w; w; w = w->next, i++) {
            FtCancel cancel;
            if (c && cancel_pending(idx, slot, w, pos, cancel)) {
                cancels.push_back(cancel);
                continue;
            }
            insert_word(idx, slot, w, pos);
            entered[size_t(i)] = 1;
        }
    } catch (...) {
        // what went in before the failure goes out with the command
        register_undo();
        throw;
    }
    register_undo();
}

void insert_ftidx(Index* idx, Row* row, int len, long long pos) {
    btidx::RowRecord rec(btidx::heap_row_record(row, len));
    insert_ftidx(idx, rec.get(), pos);
}

Tablet* get_del_ftlets(Index* idx, int slot, FtLRow* tuple, int& count, bool reget) {
    const void* p = tuple->bytes + 2;
    int l = ftl_word_len(tuple->bytes);
    BmpLRow* r = make_bmplrow(0, &p, &l, 1);
    struct Free {
        BmpLRow* r;
        ~Free() { mc_free(r); }
    } f{r};
    return get_del_bmplets(idx, slot, r, count, reget);
}

int ftidx_del_irow(Index* idx, int slot, FtLRow* tuple) {
    auto lets = [](Index* idx, int slot, void* e, int& count, bool reread) {
        return get_del_ftlets(idx, slot, static_cast<FtLRow*>(e), count, reread);
    };
    auto del = [](Index*, const Tablet& t, void* e) {
        auto* tuple = static_cast<FtLRow*>(e);
        if (t.node_id == my_node_id) return ftlet_delete(local_let(t.sto_no), tuple);
        return idxlet_clu_ops->ftlet_delete(t.node_id, t.sto_no, tuple);
    };
    // a let whose holder is dead is passed over
    return btidx::del_let_entry(idx, slot, lets, del, tuple, ERR_ROW_NOT_FOUND, FTIDX_RETRIES);
}

void delete_ftidx(Index* idx, Record* rec, long long pos) {
    pos = stored_pos(idx, pos);
    RecWords words(idx, rec);
    if (!words.w) return;
    // the slot is worked out from the whole record now, also for tables with automatic
    // partitions: at commit the record is gone
    int slot = rec_slot(idx, rec);
    if (idx->temporary) {
        for (Word* w = words.w; w; w = w->next) {
            FtLRow* t = make_ftlrow(w->text, w->length, pos, 1);
            try {
                ftidx_del_irow(idx, slot, t);
            } catch (...) {
                mc_free(t);
                throw;
            }
            mc_free(t);
        }
        return;
    }
    int n = 0;
    for (Word* w = words.w; w; w = w->next) n++;
    TransCtl* c = _curr_thd->trans;
    MutexGuard g(trans_op_mutex(c));
    auto* r = static_cast<FtDelRecord*>(mc_alloc0(&c->mem, sizeof(FtDelRecord)));
    copy_rows(c, r, idx, slot, pos, words.w, n, nullptr);
    on_cmd_idx_delay(delay_del_ftidx, r);
}

void delay_del_ftidx(void* data, bool) {
    auto* r = static_cast<FtDelRecord*>(data);
    if (!r || !r->idx || !r->rows) return;
    for (int i = 0; i < r->n; i++)
        if (r->rows[i]) ftidx_del_irow(r->idx, r->slot, r->rows[i]);
}

void ftidx_get_rowposs(Index* idx, int slot, const uint8_t* word, int len, XVector1K<long long>& out) {
    struct Search {
        const uint8_t* word;
        int len;
    } q{word, len};
    int count = 0;
    Tablet* lets = pick_ftlets(idx, slot, word, len, count);
    auto ask = [](const Tablet& t, void* x, XVector1K<long long>& part) {
        auto* q = static_cast<Search*>(x);
        if (t.node_id != my_node_id) let_lookup_ops->ft_rowposs(t.node_id, t.sto_no, q->word, q->len, part);
        else ftlet_get_rowposs(local_let(t.sto_no), q->word, q->len, part);
    };
    for (long long p : btidx::let_positions(lets, count, ask, &q)) out.append(row_pos(idx, p));
}

Ftlet* split_ftlet(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int sealer) {
    // a let held on another node splits there, asked by this group master
    if (node != my_node_id)
        return static_cast<Ftlet*>(idxlet_clu_ops->holder_split(LET_FULLTEXT, node, sto, lower, upper, 0, nullptr));
    Store* old = local_let(sto);
    // no position may change while the tuples move
    bt::StoreLock sl(old, LOCK_X);
    // the tuples in order, removed items left out; the first one (the let's header)
    // is kept even when nothing of it is left
    struct Walk {
        Store* s;
        std::vector<std::vector<uint8_t>> rows;
    } w{old, {}};
    bt::walk_leaves(old, ft::latch_page, [](void* ctx, int blk, const Block* b) {
        auto* w = static_cast<Walk*>(ctx);
        int k = blk_slot_count(b);
        for (int i = 0; i < k; i++) {
            ft::PRow r = ft::row_at(w->s, blk, b, i, true);
            std::vector<uint8_t> t(r.p, r.p + 2 + r.word_len);
            int live = 0;
            for (int j = 0; j < ftl_items(r.p); j++) {
                if (ft::item_raw(r.p, j) < 0) continue;
                const uint8_t* it = r.p + 2 + r.word_len + FT_ITEM * j;
                t.insert(t.end(), it, it + FT_ITEM);
                live++;
            }
            ftl_set_head(t.data(), r.word_len, live);
            if (t.size() < size_t(FT_EMPTY_TUPLE)) t.resize(FT_EMPTY_TUPLE, 0);
            if (live || w->rows.empty()) w->rows.push_back(std::move(t));
        }
    }, &w);
    std::vector<std::vector<uint8_t>>& rows = w.rows;
    if (rows.size() < 2) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    size_t mid = rows.size() / 2;
    auto fill = [&](const GStore& part, size_t from, size_t to) {
        int m = gsto_major_slot(part);
        if (m < 0 || part.NODE_ID[m] == 0) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        if (part.NODE_ID[m] != my_node_id) {
            // the major copy on another node is filled there from a row stream
            idxlet_stream_rows(LET_STREAM_FT, part.NODE_ID[m], part.STORE_NO[m], 0, nullptr, 0, rows, from, to);
            return;
        }
        FtLetWriter w;
        w.begin(local_let(part.STORE_NO[m]));
        for (size_t i = from; i < to; i++) w.add(rows[i].data(), int(rows[i].size()));
        w.finish();
    };
    fill(lower, 0, mid);
    fill(upper, mid, rows.size());
    // the tuples are in the parts now: this copy, dropped once the split is saved, takes
    // no word or removal from a node that has not heard of the split
    btlet_seal_moved(old, sealer ? sealer : my_node_id);
    return make_ftlet(reinterpret_cast<const FtLRow*>(rows[mid].data()), upper.GSTO_NO);
}

namespace {

void* ftlet_holder(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int, uint8_t*) {
    return split_ftlet(node, sto, lower, upper);
}

}  // namespace

const LetSplitForm FTLET_SPLIT = {LET_FULLTEXT, ftlet_holder, nullptr, false, false, bmpidx_add_split, let_unseal_moved};

void sys_split_ftlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                     int copy_num) {
    sys_split_let_with(FTLET_SPLIT, db_id, table_id, index_id, slot, head, gsto, split, copy_num, 1, nullptr);
}
