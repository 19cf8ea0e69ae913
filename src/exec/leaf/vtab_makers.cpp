// vtab_makers.cpp: the row makers this folder owns (DUAL, SYS_MONITORS), the registration
// of every maker of this folder and the ones below by virtual-table id, and the serving
// side of the remote virtual-table scan. Makers append packed rows in their table's
// column order.
#include <stdio.h>
#include <string.h>

#include "catalog/systables/file_table.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/sysviews/system_views.h"
#include "catalog/sysviews/sysview_rows.h"
#include "catalog/sysviews/thd_status.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/threads/task_pool.h"
#include "exec/leaf/leaf_scans.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore_views.h"
#include "storage/file/ctl_file.h"
#include "storage/heap/ov_store.h"
#include "storage/block/row.h"
#include "storage/space/space_views.h"
#include "storage/store/store_views.h"
#include "types/rows/sysview_row.h"
#include "storage/table/vtab_rows.h"
#include "types/seams/proc_env.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"

using namespace sysview;

namespace {
int64_t zero_counter() { return 0; }
// A process without the transport sends, receives and buffers no message.
int64_t zero_msgs(int) { return 0; }
int64_t xpos_value(uint64_t xpos) { return xpos == UINT64_MAX ? 0 : int64_t(xpos); }
int64_t held(const BinMem* m) { return m ? int64_t(__atomic_load_n(&m->bytes_held, __ATOMIC_RELAXED)) : 0; }
// Until the procedural run time starts, its package memory is g_mem itself, whose bytes
// G_MEM already shows; once started it is a binned context of its own. Only a binned
// context keeps a byte count, so any other stand-in reads 0.
int64_t proc_mem_held() {
    const MemCtx* m = proc_gmem;
    if (m == g_mem || (m->alloc != bin_mem_alloc_l && m->alloc != bin_mem_alloc)) return 0;
    return held(static_cast<const BinMem*>(m));
}
}  // namespace

// The request and front-end counters read 0 only until the boot installs their readers.
const MonitorCounterOps monitor_counter_ops_default = {zero_counter, zero_counter, zero_counter, zero_msgs,
                                                       zero_counter, zero_counter};
const MonitorCounterOps* monitor_counter_ops = &monitor_counter_ops_default;
static int64_t no_modi_num(int) { return 0; }
int64_t (*monitor_modi_num)(int which) = no_modi_num;

void dual_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowRecord r(1);
    set_int(r.col(0), 1);
    rows.append(make_srow(ctx, r.rec));
}

void add_monitor(MemCtx* ctx, XVector<SRow*>& rows, const char* name, long long value) {
    RowRecord r(3);
    set_int(r.col(0), my_node_id);
    set_text(r.col(1), name);
    char buf[24];
    snprintf(buf, sizeof buf, "%lld", value);
    set_text(r.col(2), buf);
    rows.append(make_srow(ctx, r.rec));
}

// SYS_MONITORS: the 41 counters in their fixed order, each through add_monitor.
static void sys_monitor_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    const MonitorCounterOps* ops = monitor_counter_ops;
    const int64_t max_id = int64_t(g_ctl_var.TRANS_ID);
    const int64_t min_id = int64_t(__atomic_load_n(&min_act_trans_id, __ATOMIC_RELAXED));
    // Read without locks: each row shows its counter at the moment it is made.
    const struct {
        const char* name;
        int64_t value;
    } items[] = {
        {"REQUEST_NUM", ops->req_num()},
        {"BUFF_VISIT_NUM", get_buff_rn()},
        {"DISK_READ_NUM", int64_t(__atomic_load_n(&disk_r_n, __ATOMIC_RELAXED))},
        {"DISK_WRITE_NUM", int64_t(__atomic_load_n(&disk_w_n, __ATOMIC_RELAXED))},
        {"DISK_READ_BYTES", int64_t(__atomic_load_n(&disk_r_bytes, __ATOMIC_RELAXED))},
        {"DISK_WRITE_BYTES", int64_t(__atomic_load_n(&disk_w_bytes, __ATOMIC_RELAXED))},
        {"NET_READ_BYTES", ops->net_r_bytes()},
        {"NET_SEND_BYTES", ops->net_w_bytes()},
        {"LOCK_REQ_NUM", lock_req_n.load(std::memory_order_relaxed)},
        {"DEAD_LOCK_NUM", dead_lock_n.load(std::memory_order_relaxed)},
        {"LOCK_WAIT_NUM", int64_t(__atomic_load_n(&lock_wait_n, __ATOMIC_RELAXED))},
        {"ALL_MODI_NUM", monitor_modi_num(0)},
        {"CMIT_MODI_NUM", monitor_modi_num(1)},
        {"UNDO_MODI_NUM", monitor_modi_num(2)},
        {"S_LOCK_NUM", lock_n(LOCK_S)},
        {"X_LOCK_NUM", lock_n(LOCK_X)},
        {"IS_LOCK_NUM", lock_n(LOCK_IS)},
        {"IX_LOCK_NUM", lock_n(LOCK_IX)},
        {"SIX_LOCK_NUM", lock_n(LOCK_SIX)},
        {"ACT_TRANS_NUM", act_trans_num.load(std::memory_order_relaxed)},
        {"MIN_TRANS_ID", min_id ? min_id : max_id},
        {"MAX_TRANS_ID", max_id},
        {"XLOG_WRT_POS", xpos_value(xlog_wrt_pos())},
        {"XLOG_CKPT_POS", xpos_value(g_ctl_var.CHKPT_XPOS)},
        {"SEND_MSG_NUM", ops->msg_num(0)},
        {"RECV_MSG_NUM", ops->msg_num(1)},
        {"RESEND_MSG_NUM", ops->msg_num(2)},
        {"DISCARD_MSG_NUM", ops->msg_num(3)},
        {"SMSG_BUF_NUM", ops->msg_num(4)},
        {"LMSG_BUF_NUM", ops->msg_num(5)},
        {"G_MEM", held(&g_mem_ctx)},
        {"CATA_MEM", held(&cata_mem_ctx)},
        {"TRAN_MEM", held(&tran_mem_ctx[3])},
        {"NET_MEM", ops->net_mem()},
        {"TASK_MEM", held(task_mem)},
        {"MSG_MEM", ops->msg_mem()},
        {"LOCK_MEM", held(lock_mem)},
        {"GLOCK_MEM", held(glock_mem)},
        {"DLCHK_MEM", held(dlock_chk_mem)},
        {"MODI_MEM", monitor_modi_num(3)},
        {"PROC_MEM", proc_mem_held()},
    };
    static_assert(sizeof(items) / sizeof(items[0]) == 41, "SYS_MONITORS has 41 counters");
    for (const auto& it : items) add_monitor(ctx, rows, it.name, it.value);
}

namespace {
// A table whose owner registers no maker is refused rather than shown empty.
void maker_not_built(MemCtx*, XVector<SRow*>&) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace

void init_vtab_makers() {
    const struct {
        int id;
        VtabRowsMaker maker;
    } own[] = {
        {101, dual_rows_maker},
        {102, sys_views_rows_maker},
        {103, sys_errdefs_rows_maker},
        {104, systab_rows_maker},
        {106, sys_thd_status_rows_maker},
        {151, sys_thd_status_rows_maker},
        {107, sys_datatypes_rows_maker},
        {108, sys_operators_rows_maker},
        {109, sys_methods_rows_maker},
        {116, sys_stores_rows_maker},
        {152, sys_stores_rows_maker},
        {117, sys_free_stores_rows_maker},
        {153, sys_free_stores_rows_maker},
        {118, sys_droped_stores_rows_maker},
        {154, sys_droped_stores_rows_maker},
        {119, sys_delay_stores_rows_maker},
        {155, sys_delay_stores_rows_maker},
        {120, sys_spaces_rows_maker},
        {156, sys_spaces_rows_maker},
        {121, sys_dfile_rows_maker},
        {157, sys_dfile_rows_maker},
        {125, sys_locks_rows_maker},
        {158, sys_locks_rows_maker},
        {126, sys_lowners_rows_maker},
        {159, sys_lowners_rows_maker},
        {127, sys_lwaiters_rows_maker},
        {160, sys_lwaiters_rows_maker},
        {122, sys_glocks_rows_maker},
        {174, sys_glocks_rows_maker},
        {123, sys_gowners_rows_maker},
        {175, sys_gowners_rows_maker},
        {124, sys_gwaiters_rows_maker},
        {176, sys_gwaiters_rows_maker},
        {128, sys_trans_rows_maker},
        {161, sys_trans_rows_maker},
        {130, sys_monitor_maker},
        {163, sys_monitor_maker},
        {135, sys_thd_session_rows_maker},
        {167, sys_thd_session_rows_maker},
        {136, sys_ov_stores_rows_maker},
        {168, sys_ov_stores_rows_maker},
        {143, sys_datatypes_convert_list_maker},
        {114, sys_gstores_rows_maker},
        {115, sys_lgstores_rows_maker},
        {134, sys_free_gstores_rows_maker},
        {177, sys_free_gstores_rows_maker},
    };
    for (const auto& m : own) reg_vtab_rows_maker(m.id, m.maker);
    // Every other table of the list whose owner registers nothing yet is refused (141, the
    // keyword view, is the SQL layer's); the log tables (file tables) and the unused ids
    // 144 to 149 have no maker at all.
    const int others[] = {105, 110, 111, 112, 113, 129, 137, 138, 139, 141, 142, 150, 162, 169, 170, 171, 172, 178};
    for (int id : others)
        if (!vtab_rows_maker(id)) reg_vtab_rows_maker(id, maker_not_built);
}

// ---------------------------------------------------------------- serving side

Table* (*vtab_open_table)(int table_id) = get_sys_table_by_id;

void vtab_uscan_serve(int32_t table_id, int32_t kind, int16_t n, Eval** targets, Eval* filter, const VtabSink& k) {
    auto put16 = [&](int v) {
        uint8_t b[2];
        put_u16le(b, uint16_t(v));
        k.write(k.ctx, b, 2);
    };
    Table* t = vtab_open_table(table_id);
    // A file kind over a table that is no file table (a peer's request) reads nothing.
    if (!t || (kind != VTAB_KIND_VIRTUAL && t->kind != TAB_FILE) || n < 0) {
        put16(0);
        return;
    }
    struct Served {
        PlanBuild pb;
        Scan* sc = nullptr;
        char* ws = nullptr;
        bool begun = false;
        ~Served() {
            if (!sc) return;
            if (begun) {
                // Runs while an error may be passing: the first error is what the caller
                // sees, so a failure to close is dropped here.
                try {
                    sc->stop(ws);
                } catch (OMEx&) {}
                sc->clean(ws);
            }
            delete sc;
            if (ws) mc_free(ws);
        }
    } sv;
    FileTable* ft = static_cast<FileTable*>(t);
    if (kind == VTAB_KIND_TEXT_FILE) sv.sc = new TextScan(curr_mem(), ft, targets, n, filter, 0, 0);
    else if (kind == VTAB_KIND_HEAP_FILE) sv.sc = new HeapScan(curr_mem(), ft, targets, n, filter, 0, 0);
    else sv.sc = new VTScan(t, targets, n, filter);
    sv.ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(sv.pb.done()) + 8));
    sv.sc->init(sv.ws);
    sv.begun = true;
    if (sv.sc->begin(sv.ws)) {
        while (sv.sc->next(sv.ws)) {
            // no latch is held while the reader is waited for
            if (k.has_credit && !k.has_credit(k.ctx)) sv.sc->pause(sv.ws);
            // The exact form: a row of no columns (COUNT(*) reads none) carries no data
            // bytes, which is what the reader's check expects.
            int len = 0;
            SRow* r = make_srow(sv.sc->state(sv.ws)->row, n, len);
            struct Free {
                SRow* r;
                ~Free() { mc_free(r); }
            } f{r};
            if (len <= 0 || len > 0xFFFF) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
            put16(len);
            k.write(k.ctx, r, len);
        }
    }
    put16(0);
}
