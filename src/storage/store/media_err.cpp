// media_err.cpp: what a failed block or tablespace does to this node: the space is
// marked failed once, its local stores are taken out of service (state 3 and
// MEDIA_ERROR, saved with redo) and the masters of their global stores are told; a
// single node, or a failed GSYS, system or undo-system space, stops with status 3. Also
// redo item 18, the image of a whole block (storage/space/DESIGN-spaces.md "Media errors").
#include <string.h>

#include <map>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/console/exit.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "storage/block/block.h"
#include "storage/file/ctl_file.h"
#include "storage/file/space_table.h"
#include "storage/space/tablespace.h"
#include "storage/store/gstore_seam.h"
#include "storage/store/media_err.h"
#include "storage/store/store.h"
#include "storage/store/store_int.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"

namespace {

// The space by id, or null for an id outside 1 to 1023 or no such space.
Tablespace* space_of(int space) {
    if (space < 1 || space >= MAX_SPACE_NUM) return nullptr;
    MutexGuard g(&space_cata_lock);
    return all_spaces[space];
}

bool stops_node(const Tablespace* ts) {
    return ts->kind == SPACE_GSYS || ts->kind == SPACE_SYSTEM || ts->kind == SPACE_UNDO_SYS;
}

[[noreturn]] void stop_on_media_error(const char* fmt, const char* name, int blk) {
    reg_sys_event("MEDIA_ERR", "SYSTEM", "", fmt, name, blk);
    sys_exit(EXIT_ORDERLY);
}

// Takes a record out of service: state 3 and MEDIA_ERROR, saved with redo. A free or
// dropped record (no live data) only gets the mark, so it stays on its list and its
// chunk is never handed out again.
void fail_record(Store* s) {
    int st = store_state(s);
    s->flags_b = uint8_t(s->flags_b | STO_MEDIA_ERROR);
    if ((st == STORE_MAJOR || st == STORE_COPY) && !(store_flags_a(s) & STO_DELAY_DROP)) {
        if (s->GSTO_NO > 1) {
            if (st == STORE_MAJOR) major_num--;
            store_num--;
        }
        store_set_state_bits(s, STORE_DROPPED);
    }
    save_store_ctl(s, true, true);
}

bool live_copy(const Store* s) {
    int st = store_state(s);
    return s->GSTO_NO != 0 && (st == STORE_MAJOR || st == STORE_COPY);
}

// Kind-6 notices under construction, one per master; posted when full and at the end.
struct NoticeBatch {
    std::map<int, std::vector<uint8_t>> msgs;

    static std::vector<uint8_t> fresh() {
        std::vector<uint8_t> m(GSTO_NOTICE_HEAD, 0);
        m[2] = GSTO_NOTICE_MSG_TYPE;
        uint32_t kind = GSTO_NOTICE_SPACE_FAILED;
        memcpy(&m[24], &kind, 4);
        return m;
    }
    static void post(int node, std::vector<uint8_t>& m) {
        uint32_t len = uint32_t(m.size());
        memcpy(&m[16], &len, 4);
        gstore_seam_ops->post_gstore_notice(node, m.data(), int(m.size()));
    }
    void add(int master, uint32_t gsto, uint32_t sto) {
        auto it = msgs.find(master);
        if (it == msgs.end()) it = msgs.emplace(master, fresh()).first;
        std::vector<uint8_t>& m = it->second;
        uint32_t pair[2] = {gsto, sto};  // host order, as the receiver reads them
        size_t at = m.size();
        m.resize(at + 8);
        memcpy(&m[at], pair, 8);
        if (int(m.size()) + 11 >= gstore_seam_ops->notice_data_size) {
            post(master, m);
            msgs.erase(it);
        }
    }
    void flush() {
        for (auto& [node, m] : msgs)
            if (m.size() > size_t(GSTO_NOTICE_HEAD)) post(node, m);
        msgs.clear();
    }
};

}  // namespace

void on_space_error_batch(int space, int64_t block) {
    Tablespace* ts = space_of(space);
    if (!ts) return;
    {
        // The mark is set once: a second report of the same space does nothing.
        MutexGuard g(&space_cata_lock);
        if (ts->media_err) return;
        ts->media_err = 1;
    }
    reg_sys_trace("MEDIA_ERR", "%s media error.", ts->name);
    if (max_node_num <= 1 || stops_node(ts)) {
        // The failed mark goes into the control file first, so the next start refuses
        // the space instead of reading it.
        try {
            save_ctl_all();
        } catch (const OMEx&) {
            // (already logged by the raise; the stop below must happen regardless)
        }
        stop_on_media_error("%s media error.", ts->name, int(block));
    }
    save_ctl_all();
    NoticeBatch notices;
    store_each_rec([&](Store* s) {
        if (s->SPACE_ID != space || s->STORE_NO <= STORE_FREE_ANCHOR) return true;
        bool copy = live_copy(s);
        fail_record(s);
        if (copy) notices.add(gstore_seam_ops->gstore_master(s->GSTO_NO), s->GSTO_NO, s->STORE_NO);
        return true;
    });
    notices.flush();
    event_ops->forcibly_checkpoint(true);
}

void on_block_error(int space, int64_t block) {
    Tablespace* ts = space_of(space);
    if (!ts) return;
    int blk = int(block);
    reg_sys_trace("MEDIA_ERR", "space %s,blk:%d media error.", ts->name, blk);
    if (ts->kind == SPACE_GSYS || ts->kind == SPACE_SYSTEM)
        stop_on_media_error("space %s,blk:%d media error.", ts->name, blk);
    int32_t chunk = int32_t(block / space_cpb());
    Store* owner = nullptr;
    store_each_rec([&](Store* s) {
        if (s->SPACE_ID != space || s->CHUNK_NO != chunk || (s->flags_b & STO_MEDIA_ERROR) ||
            s->STORE_NO <= STORE_FREE_ANCHOR)
            return true;
        owner = s;
        return false;
    });
    if (!owner) return;
    Store* s = owner;
    reg_sys_trace("MEDIA_ERR", "space %s,blk:%d store(%d,%d,%d)media error.", ts->name, blk, int(s->GSTO_NO),
                  int(s->STORE_NO), int(chunk));
    int st = store_state(s);
    if (st == STORE_FREE || st == STORE_DROPPED) {
        fail_record(s);  // no live data: the chunk is only kept from reuse
    } else if (s->GSTO_NO == 0) {
        // The node's own data has no copy elsewhere: the whole space fails.
        on_space_error_batch(space, block);
    } else {
        uint32_t gsto = s->GSTO_NO, sto = s->STORE_NO;
        fail_record(s);
        event_ops->rnt_invalid_copy(int64_t(gsto), my_node_id, int(sto));
    }
}

void xlog_copy_blk_item(uint32_t sto, int16_t blk, const Block* block, uint8_t* item) {
    int len = g_blk_size + XBLK_COPY_HEAD + 6;
    memset(item, 0, size_t(len));  // bytes 8-15 and the last 6 carry nothing: zero
    put_u16le(item, XC_COPY_BLK);
    put_u32le(item + 16, sto);
    put_u16le(item + 20, uint16_t(blk));
    memcpy(item + XBLK_COPY_HEAD, block, size_t(g_blk_size));
}

uint64_t xlog_reg_copy_blk(uint32_t sto, int16_t blk, Block* block) {
    int len = g_blk_size + XBLK_COPY_HEAD + 6;
    auto* item = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(len)));
    xlog_copy_blk_item(sto, blk, block, item);
    // The image is the block in clear: a block of an enciphered store goes into the log
    // enciphered with its encryptor, as its data file holds it enciphered.
    const Store* s = store_is_tmp_no(sto) ? nullptr : get_store(sto);
    uint64_t pos = 0;
    try {
        pos = reg_redo_item_enc(item, uint16_t(len), s ? s->ENCRY_ID : 0);
    } catch (...) {
        mc_free(item);
        throw;
    }
    mc_free(item);
    return pos;
}
