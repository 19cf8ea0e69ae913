// txn_hooks.cpp: the tables through which the lower parts of this folder reach the higher
// ones (the redo writer, the deadlock check, the checkpoints and the roll-back), filled
// here at the top by constant initialisation, so nothing depends on the order of the boot;
// and the registration of this folder's redo appliers. Tests may point each table's
// pointer at one of their own.
#include "txn/lock/deadlock.h"
#include "txn/recovery/checkpoint.h"
#include "txn/recovery/recovery.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_proxy.h"
#include "txn/undo/undo.h"

namespace {
const RedoUpOps redo_up_ops_default = {commit_flight_work_here, trans_owed_count, trans_in_doubt_count};
const GdlTransOps gdl_trans_ops_default = {send_gdl_lock_requests, install_gdl_lock_reports};
const RecoveryTransOps recovery_trans_ops_default = {trans_owe_replayed, trans_owed_decision, trans_owed_refresh,
                                                     commit_settled_part, lock_active_trans};
}  // namespace

const RedoUpOps* redo_up_ops = &redo_up_ops_default;
const GdlTransOps* gdl_trans_ops = &gdl_trans_ops_default;
const RecoveryTransOps* recovery_trans_ops = &recovery_trans_ops_default;
const RecoveryUndoOps* recovery_undo_ops = &recovery_undo_ops_log;

void reg_txn_redo_appliers() {
    redo_register_applier(XC_ROW_NUM, redo_set_row_num);
    // The undo spaces' tables and blocks: the roll-back after the replay reads the open
    // transactions' logs from them, so they must stand as the log left them.
    static const struct {
        uint16_t code;
        RedoApplier fn;
    } undo_items[] = {
        {XC_ALLOC_UNDO_HEAD, redo_alloc_undo_head}, {XC_FREE_UNDO_HEAD, redo_free_undo_head},
        {XC_SET_UNDO_HEAD, redo_set_undo_head},     {XC_RESET_UNDO_HEAD, redo_reset_undo_head},
        {XC_APPEND_UNIT, redo_append_unit},         {XC_ALLOC_UNDO_UNIT, redo_alloc_undo_unit},
        {XC_FREE_UNDO_UNIT, redo_free_undo_unit},   {XC_TRUNC_UNDO_UNIT, redo_trunc_undo_unit},
        {XC_UNDO_BLK_LINK, redo_undo_blk_link},     {XC_UNDO_DATA, redo_undo_data},
    };
    for (const auto& e : undo_items) redo_register_applier(e.code, e.fn);
}
