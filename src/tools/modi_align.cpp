// modi_align.cpp: the running gathering node's side of a joining gatherer's log
// alignment (pipe service 62), the joiner's side of that conversation, and the size
// query of a log file (call 149) the joiner makes first.
#include "tools/modi_align.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "cluster/transport/msg_codec.h"
#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/services/sys_calls.h"
#include "core/os/file_io.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "tools/modi_gather.h"
#include "tools/modi_item.h"
#include "tools/modi_log.h"
#include "tools/modi_wlock.h"

int modi_align_settle_ms = 2000;

namespace {

constexpr int RPC_SVC_ALIGN_MLOG_PARTI = 62;
constexpr int RPC_SVC_MODI_RECV_BLOB = 60;
constexpr int BLOB_PIECE = 256 * 1024;

// A partition number from the other node: it indexes the partition table.
int checked_parti(int32_t parti) {
    if (parti < 0 || parti >= MODI_MAX_PARTIS) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    return parti;
}

void send_log(RpcPipe* pipe, ModiLog* l, int parti, bool traced) {
    int db;
    uint32_t fno;
    {
        // The writer may still be inside its last item's write: the switch waits for it,
        // so that record stays in the old file on this node as it does on the joiner.
        MutexGuard g(&l->mutex);
        l->end_segment(&db, &fno);
    }
    if (traced) reg_sys_trace("OMODI", "part %d switch to new file(DB_%d_%d.DMF) on node joining", parti, db, int(fno));
    rpc_send_u32(pipe, uint32_t(db));
    rpc_send_u32(pipe, fno);
}

void _rfc_check_modi_log_file(MsgBuff*& req) {
    int32_t db = msg_get_i4(req);
    int32_t parti = msg_get_i4(req);
    int32_t fno = msg_get_i4(req);
    int64_t pos = int64_t(msg_get_ui8(req));
    int64_t len = check_modi_log_file(db, uint32_t(checked_parti(parti)), uint32_t(fno), pos);
    MsgBuff* r = call_reply_begin(req);
    msg_put_ui8(r, uint64_t(len));
    rfc_reply_send(r);
}

}  // namespace

// Pipe service 60: appends one large-object record to the log of (database, partition)
// and answers its file number (i32) and offset (i64); 0 and 0, the bytes read and
// dropped, when this node keeps no log of that partition.
static void _modi_recv_blob(RpcPipe* pipe) {
    const int parti = int(rpc_read_u32(pipe) & 0xFF);
    ModiHead h{};
    h.tran_id = int64_t(rpc_read_u64(pipe));
    (void)rpc_read_u32(pipe);  // savepoint number and command id are not stored
    (void)rpc_read_u32(pipe);
    h.action = uint8_t(rpc_read_u32(pipe));
    h.db_id = int32_t(rpc_read_u32(pipe));
    h.obj_id = int32_t(rpc_read_u32(pipe));
    const int32_t n = int32_t(rpc_read_u32(pipe));
    if (n < 0) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    h.parti_no = uint8_t(parti);
    h.src_nid = uint16_t(rpc_peer(pipe));
    h.dat_len = n;
    std::vector<char> buf(size_t(n < BLOB_PIECE ? n : BLOB_PIECE));
    ModiLog* log = modi_partis[parti].open ? get_modify_log(h.db_id, parti) : nullptr;
    int32_t fno = 0;
    int64_t off = 0;
    if (!log) {
        for (int32_t left = n; left > 0;) {
            int k = left < BLOB_PIECE ? left : BLOB_PIECE;
            rpc_read(pipe, buf.data(), k);
            left -= k;
        }
    } else {
        try {
            MutexGuard g(&log->mutex);
            if (log->ended || log->fd < 0) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, modi_data_path(log->db_id, log->parti, log->fno));
            fno = int32_t(log->fno);
            off = log->woff;
            h.fno = fno;
            h.fpos = off;
            uint8_t hb[MODI_HEAD_SIZE];
            modi_head_encode(h, hb);
            // A record is in the file whole or not at all: a failed write or a broken
            // pipe cuts the file back to where the record began.
            try {
                if (!file_pwrite_all(log->fd, hb, MODI_HEAD_SIZE, off)) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
                int64_t at = off + MODI_HEAD_SIZE;
                for (int32_t left = n; left > 0;) {
                    int k = left < BLOB_PIECE ? left : BLOB_PIECE;
                    rpc_read(pipe, buf.data(), k);
                    if (!file_pwrite_all(log->fd, buf.data(), size_t(k), at)) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
                    at += k;
                    left -= k;
                }
            } catch (OMEx&) {
                (void)file_ops->ftruncate(log->fd, off);
                throw;
            }
            log->woff = off + MODI_HEAD_SIZE + n;
        } catch (OMEx&) {
            release_modify_log(log);
            throw;
        }
        release_modify_log(log);
    }
    rpc_send_u32(pipe, uint32_t(fno));
    rpc_send_u64(pipe, uint64_t(off));
    rpc_flush(pipe);
}

// Pipe service 62, on the running gathering node.
static void _rpc_align_mlog_parti(RpcPipe* pipe) {
    const int parti = checked_parti(int32_t(rpc_read_u32(pipe)));
    const int joiner_major = rpc_read_u8(pipe) ? 1 : 0;
    MLogParti* part = &modi_partis[parti];
    // A partition this node does not keep has nothing to hand over and no log to switch:
    // the two nodes disagree on the layout.
    if (!part->open) om_raise2(ERR_LVL_ERROR, ERR_BAD_CLUSTER_SETTING);

    // Every change posted before the pause has reached this node's queue, then has been
    // filed: the hand-over below sees all of them.
    rmc_flush_modi_msgs();
    if (modi_align_settle_ms > 0) sleep_us(useconds_t(modi_align_settle_ms) * 1000);
    flush_modi_msg_queue();

    send_hash_modis(pipe, parti, joiner_major);

    // Committed items already queued are written to the current files before they end.
    while (!modi_parti_drained(part)) sleep_us(1000);

    {
        MutexGuard g(&part->list_mutex);
        if (part->shared) {
            rpc_send_u32(pipe, 1);
            send_log(pipe, part->shared, parti, false);
        } else {
            uint32_t n = 0;
            if (ModiLog* l = part->logs) {
                do {
                    n++;
                    l = l->next;
                } while (l != part->logs);
            }
            rpc_send_u32(pipe, n);
            if (ModiLog* l = part->logs) {
                do {
                    send_log(pipe, l, parti, true);
                    l = l->next;
                } while (l != part->logs);
            }
        }
        part->major = uint8_t(!joiner_major);
    }
    rpc_flush(pipe);
}

void modi_align_ask(int peer, int parti, int major, std::vector<ModiLogFno>* logs) {
    rpc_with_pipe(
        peer, RPC_SVC_ALIGN_MLOG_PARTI,
        [&](RpcPipe* p) {
            rpc_send_u32(p, uint32_t(parti));
            rpc_send_u8(p, major ? 1 : 0);
            rpc_flush(p);
            recv_hash_modis(p, parti);
            uint32_t n = rpc_read_u32(p);
            // Each log names a database: more than the partition can hold is a broken answer.
            if (n > (1u << 20)) om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
            for (uint32_t i = 0; i < n; i++) {
                ModiLogFno f;
                f.db = int32_t(rpc_read_u32(p));
                f.fno = rpc_read_u32(p);
                logs->push_back(f);
            }
        },
        false);
}

void install_modi_align() {
    rpc_set_service(RPC_SVC_ALIGN_MLOG_PARTI, _rpc_align_mlog_parti);
    rpc_set_service(RPC_SVC_MODI_RECV_BLOB, _modi_recv_blob);
    rfc_set_handler(RFC_CHECK_MODI_LOG_FILE, _rfc_check_modi_log_file);
}
