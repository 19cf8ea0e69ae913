// index_build_par.cpp: the parallel build of a local partitioned B-tree index. The
// coordinating thread hands the partitions one by one to a fixed set of slots (one per
// processing element), each built on its node by request; it polls every 100 ms and never
// waits on a slot whose node is gone. A build's control is known to the answers only by
// its id, so an answer naming a control that has ended changes nothing.
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "exec/index_build/bld_idx_seam.h"
#include "exec/index_build/index_build.h"
#include "exec/index_build/index_build_int.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"

namespace {

constexpr int POLL_US = 100 * 1000;

void refuse() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void send_default(const BldIdxReq&) { refuse(); }
void open_default(const XVector<unsigned short>& nodes, int, int, int) {
    if (nodes.size() > 0) refuse();
}
void valid_default(const XVector<unsigned short>& nodes, int, int, int, bool) {
    if (nodes.size() > 0) refuse();
}

// One parallel build (or batch). guarded by: mu, except pes and n, fixed at creation.
struct BldIdxCtl {
    std::mutex mu;
    int32_t err_level = 0;  // highest level answered so far, 0 none
    int32_t err_no = 0;     // the number that came with it
    uint8_t busy[BLD_IDX_MAX_SLOTS] = {};
    PE pes[BLD_IDX_MAX_SLOTS] = {};
    int n = 0;
};

std::mutex reg_mu;
std::map<uint64_t, BldIdxCtl*> g_ctls;  // guarded by: reg_mu
uint64_t g_next_ctl = 0;                // guarded by: reg_mu

// The control registered under a fresh id, taken out again when the build ends.
struct CtlReg {
    BldIdxCtl ctl;
    uint64_t id;
    CtlReg() {
        std::lock_guard<std::mutex> g(reg_mu);
        id = ++g_next_ctl;
        g_ctls[id] = &ctl;
    }
    ~CtlReg() {
        std::lock_guard<std::mutex> g(reg_mu);
        g_ctls.erase(id);
    }
};

bool node_live(int node) {
    if (node == my_node_id) return true;
    return node > 0 && node <= CLU_MAX_NODES && clu_nodes[node].node_id != 0 &&
           clu_nodes[node].state == NODE_STATE_ALIVE;
}

// Every slot answers; one whose node died never will, and fails the build instead of
// holding it for ever.
void wait_idle(BldIdxCtl& c, int& local_level, int& local_no) {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(c.mu);
            bool any = false;
            for (int v = 0; v < c.n; v++) {
                if (c.busy[v] && !node_live(c.pes[v].node)) {
                    c.busy[v] = 0;
                    if (!local_level) local_level = ERR_LVL_ERROR, local_no = ERR_NODE_FAILED;
                }
                any = any || c.busy[v];
            }
            if (!any) break;
        }
        sleep_us(POLL_US);
    }
}

// The one dispatch of a build: count requests handed out in order, item i to the slot
// take(i, level, number) marks busy for it (-1: none, and the handing out ends, with the
// error it met, if any, in level and number); make(i, slot) is that request. A request
// that cannot be sent frees its slot and fails the build. Once every slot is idle the
// first error met here, or else the highest level answered, is raised.
template <class Take, class Make>
void dispatch(CtlReg& reg, int count, Take take, Make make) {
    BldIdxCtl& c = reg.ctl;
    int local_level = 0, local_no = 0;
    for (int item = 0; item < count && local_level == 0; item++) {
        const int slot = take(item, local_level, local_no);
        if (slot < 0) break;
        try {
            bld_idx_ops->send_req(make(item, slot));
        } catch (OMEx& e) {
            std::lock_guard<std::mutex> g(c.mu);
            c.busy[slot] = 0;
            local_level = e.level, local_no = e.number;
        }
    }
    wait_idle(c, local_level, local_no);
    int level = local_level, number = local_no;
    if (!level) level = c.err_level, number = c.err_no;
    if (level) om_raise2(level, number);
}

}  // namespace

Builders::Builders(Index* idx, const PE* pes, int count) : idx(idx) {
    for (int v = 0; v < count; v++) {
        const uint16_t node = uint16_t(pes[v].node);
        bool listed = node == my_node_id || !node_live(node);
        for (int i = 0; i < remote.size() && !listed; i++) listed = remote[i] == node;
        if (!listed) remote.append(node);
    }
    if (remote.size() > 0) bld_idx_ops->open_table(remote, idx->db_id, idx->table_id, idx->index_id);
}
Builders::~Builders() { remote.clear(); }
void Builders::finish(int total) {
    // the parts built elsewhere reach this node's directories by their registrations, or
    // else by reading the chains again
    if (!idx->append_lets)
        for (int p = 0; p < total; p++)
            if (!open_btidx_parti(idx, p, idx->slots[p].head)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    idx->valid = 1;
    if (remote.size() > 0) bld_idx_ops->set_valid(remote, idx->db_id, idx->table_id, idx->index_id, true);
}

const BldIdxOps bld_idx_ops_default = {send_default, open_default, valid_default};
const BldIdxOps* bld_idx_ops = &bld_idx_ops_default;

bool bld_idx_answer(uint64_t id, int slot, uint16_t from, int level, int number) {
    std::lock_guard<std::mutex> g(reg_mu);
    auto it = g_ctls.find(id);
    if (it == g_ctls.end()) return false;
    BldIdxCtl* c = it->second;
    std::lock_guard<std::mutex> h(c->mu);
    if (slot < 0 || slot >= c->n || !c->busy[slot] || uint16_t(c->pes[slot].node) != from) return false;
    c->busy[slot] = 0;
    // the highest level wins; of equal levels the first stays
    if (level > c->err_level) {
        c->err_level = level;
        c->err_no = number;
    }
    return true;
}

void build_lparti_btidx(Index* idx, int parallel, int scans) {
    Table* t = idx->table;
    const int total = (idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1) * (t->subparti_num > 0 ? t->subparti_num : 1);
    int npe = 0;
    PE* pes = dump_pe_tab(&npe);
    if (!pes || npe == 0) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);  // no worker node is alive
    int n = parallel < npe ? parallel : npe;
    if (n > BLD_IDX_MAX_SLOTS) n = BLD_IDX_MAX_SLOTS;
    if (n < 1) n = 1;
    CtlReg reg;
    BldIdxCtl& c = reg.ctl;
    c.n = n;
    for (int v = 0; v < n; v++) c.pes[v] = pes[v];
    mc_free(pes);
    Builders remote(idx, c.pes, n < total ? n : total);

    auto dead_busy = [&](int v) { return c.busy[v] && !node_live(c.pes[v].node); };
    // the first free slot, waited for; a busy slot whose node is gone fails the build
    auto take = [&](int, int& local_level, int& local_no) {
        int slot = -1;
        for (;;) {
            std::unique_lock<std::mutex> g(c.mu);
            if (c.err_level) break;
            for (int v = 0; v < n && slot < 0 && !local_level; v++) {
                if (!c.busy[v]) slot = v;
                else if (dead_busy(v)) local_level = ERR_LVL_ERROR, local_no = ERR_NODE_FAILED;
            }
            if (slot >= 0) c.busy[slot] = 1;
            if (slot >= 0 || local_level) break;
            g.unlock();
            sleep_us(POLL_US);
        }
        return slot;
    };
    // A failed build leaves the index not valid everywhere: a valid index missing a
    // partition's rows would answer queries wrongly.
    dispatch(reg, total, take, [&](int part, int slot) {
        return BldIdxReq{reg.id, slot, idx->db_id, idx->table_id, idx->index_id, part, scans,
                         uint16_t(c.pes[slot].node), uint8_t(c.pes[slot].unit), idx->append_lets, 0, nullptr, nullptr};
    });
    remote.finish(total);
}

void build_gparti_batch(Index* idx, int base, int m, const PE* pes, int sources, const PE* src_pes,
                        const uint64_t* handles) {
    CtlReg reg;
    BldIdxCtl& c = reg.ctl;
    c.n = m;
    for (int j = 0; j < m; j++) c.pes[j] = pes[j];
    std::vector<uint64_t> mine(size_t(sources > 0 ? sources : 1));
    // every slot is free: slot j takes partition base + j
    auto take = [&](int j, int&, int&) {
        std::lock_guard<std::mutex> g(c.mu);
        c.busy[j] = 1;
        return j;
    };
    dispatch(reg, m, take, [&](int j, int) {
        // the handles of partition base + j, one per stream
        for (int i = 0; i < sources; i++) mine[size_t(i)] = handles[size_t(i) * size_t(m) + size_t(j)];
        return BldIdxReq{reg.id, j, idx->db_id, idx->table_id, idx->index_id, base + j, 0,
                         uint16_t(c.pes[j].node), uint8_t(c.pes[j].unit), idx->append_lets, sources, src_pes,
                         mine.data()};
    });
}
