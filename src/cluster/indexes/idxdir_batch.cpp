// idxdir_batch.cpp: batched calls 8 to 10, the header loads of an index partition open:
// the senders behind storage's btidx_batch_call, the handlers on the holders and the
// answer routine that hands each answer to the opener's directory.
#include "cluster/indexes/idxdir_batch.h"

#include <pthread.h>
#include <string.h>

#include "cluster/calls/batch_call.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx.h"

namespace {

constexpr int KEY_COLS_MAX = 255;  // key columns travel as one byte elsewhere on the wire
constexpr int REPLY_MIN = 12;      // i32 position and the 8 bytes of an empty header

// Where the i32 position of the let stands in an item's request (after the head).
int pos_off(int id) { return id == RBC_GET_FTLET ? 0 : 4; }

// ---- the holder's side

int h_get_btlet(int src, const uint8_t* data, int n, uint8_t* out, int room) {
    if (n < RBC_ARG_HEAD + 16 || room < REPLY_MIN) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    int cols = int16_t(get_u16le(data + RBC_ARG_HEAD + 2));
    if (cols < 1 || cols > KEY_COLS_MAX) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    return on_rbc_get_btlet(uint16_t(src), data + RBC_ARG_HEAD, out, room);
}

int h_get_bmplet(int src, const uint8_t* data, int n, uint8_t* out, int room) {
    if (n < RBC_ARG_HEAD + 16 || room < REPLY_MIN) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    int cols = int16_t(get_u16le(data + RBC_ARG_HEAD));
    if (cols < 1 || cols > KEY_COLS_MAX) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    return on_rbc_get_bmplet(uint16_t(src), data + RBC_ARG_HEAD, out, room);
}

int h_get_ftlet(int src, const uint8_t* data, int n, uint8_t* out, int room) {
    if (n < RBC_ARG_HEAD + 8 || room < REPLY_MIN) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    return on_rbc_get_ftlet(uint16_t(src), data + RBC_ARG_HEAD, out, room);
}

// ---- the opener's side: running opens, found by slot and generation (never an address
// from the wire)

constexpr int OPEN_SLOTS = 64;
pthread_mutex_t open_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t open_free = PTHREAD_COND_INITIALIZER;
struct OpenSlot {
    Index* idx;
    IdxPartSlot* slot;
    BtletReplyFn done;
    int id;                        // the call of every item of the open
    std::vector<uint16_t>* asked;  // per position, the node asked for it (0: none)
    uint32_t gen;
} opens[OPEN_SLOTS];  // guarded by: open_mu
int dir_cb = 0;

struct OpenScope {
    int slot = -1;
    uint64_t user = 0;
    // Waits for a free slot when every one is taken: each open holds its slot for one
    // batch only.
    OpenScope(Index* idx, IdxPartSlot* s, BtletReplyFn done, int id, std::vector<uint16_t>* asked) {
        MutexGuard g(&open_mu);
        for (;;) {
            for (int i = 0; i < OPEN_SLOTS; i++) {
                if (opens[i].idx) continue;
                opens[i] = {idx, s, done, id, asked, opens[i].gen + 1};
                slot = i;
                user = uint64_t(i) << 32 | opens[i].gen;
                return;
            }
            pthread_cond_wait(&open_free, &open_mu);
        }
    }
    ~OpenScope() {
        MutexGuard g(&open_mu);
        opens[slot].idx = nullptr;
        opens[slot].asked = nullptr;
        opens[slot].gen++;
        pthread_cond_signal(&open_free);
    }
};

// An answer counts only for a running open, for the call it made, and only from the node
// asked for the position it names; the directory's own routine checks the rest. Held
// under the registry's mutex so that the open cannot end under it.
void on_ret_dir(int node, const uint8_t* data, int len, int id) {
    if (len < RBC_ARG_HEAD + REPLY_MIN) return;
    uint64_t user = get_u64le(data + 8);
    int i = int(user >> 32);
    if (i < 0 || i >= OPEN_SLOTS) return;
    int32_t pos = int32_t(get_u32le(data + RBC_ARG_HEAD));
    MutexGuard g(&open_mu);
    OpenSlot& o = opens[i];
    if (!o.idx || o.gen != uint32_t(user) || o.id != id) return;
    if (pos < 0 || size_t(pos) >= o.asked->size() || (*o.asked)[size_t(pos)] != node) {
        reg_sys_trace("OpenIdxErr", "index directory answer for position %d from node %d ignored", pos, node);
        return;
    }
    o.done(o.idx, o.slot, uint16_t(node), data + RBC_ARG_HEAD, len - RBC_ARG_HEAD);
}

int serve_here(const BtletBatchItem& it, uint8_t* reply, int cap) {
    if (it.id == RBC_GET_BMPLET) return on_rbc_get_bmplet(uint16_t(my_node_id), it.req, reply, cap);
    if (it.id == RBC_GET_FTLET) return on_rbc_get_ftlet(uint16_t(my_node_id), it.req, reply, cap);
    return on_rbc_get_btlet(uint16_t(my_node_id), it.req, reply, cap);
}

}  // namespace

// Runs one open's items: this node's are read here, the others go out in one batch (an
// item per let, grouped per node by the batch); each answer from the node an item was sent
// to is handed to done. Raises the batch's error (ERR_NODE_FAILED when a holder is not alive or
// dies before it answers) after every answer is in.
static void idxdir_batch_call(Index* idx, IdxPartSlot* slot, const std::vector<BtletBatchItem>& items,
                              BtletReplyFn done) {
    if (items.empty()) return;
    int id = items[0].id;
    std::vector<uint16_t> asked;
    for (const BtletBatchItem& it : items) {
        if (it.id != id || it.len > sizeof it.req) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        int32_t pos = int32_t(get_u32le(it.req + pos_off(id)));
        if (pos < 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        if (asked.size() <= size_t(pos)) asked.resize(size_t(pos) + 1, 0);
        asked[size_t(pos)] = it.node;
    }
    OpenScope scope(idx, slot, done, id, &asked);
    RbcCtl ctl(false, false);
    std::vector<uint8_t> reply(static_cast<size_t>(RBC_RESULT_MAX));
    for (const BtletBatchItem& it : items) {
        if (it.node == my_node_id) {
            int len = serve_here(it, reply.data(), int(reply.size()));
            done(idx, slot, it.node, reply.data(), len);
            continue;
        }
        uint8_t d[RBC_ARG_HEAD + sizeof it.req];
        rbc_arg_head(d, dir_cb, scope.user);
        memcpy(d + RBC_ARG_HEAD, it.req, it.len);
        rbc_add_call(&ctl, it.node, id, d, RBC_ARG_HEAD + it.len);
    }
    rbc_call_end(&ctl);
}

void install_idxdir_batch() {
    rbc_set_handler(RBC_GET_BTLET, h_get_btlet);
    rbc_set_handler(RBC_GET_BMPLET, h_get_bmplet);
    rbc_set_handler(RBC_GET_FTLET, h_get_ftlet);
    if (!dir_cb) dir_cb = rbc_callback_register(on_ret_dir);
    btidx_batch_call = idxdir_batch_call;
}
