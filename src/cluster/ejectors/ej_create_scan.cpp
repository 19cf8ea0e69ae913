// ej_create_scan.cpp: the B-tree scan and window ejectors' creation calls. Each kind
// writes and reads only its own fields; the frame does the rest (common block,
// transaction header, registration, failure clean-up).
#include "cluster/ejectors/ej_create_scan.h"

#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/remote_call.h"
#include "cluster/ejectors/ej_create_int.h"
#include "cluster/ejectors/ej_wire_state.h"
#include "cluster/transport/msg_codec.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/leaf/scan_ej.h"
#include "exec/window/window.h"
#include "exec/window/window_ej.h"

namespace {

// ---- the B-tree scan ejector: the post filter, the table's and index's ids and the
// number of row-position producers. In the one-node request the post filter stands
// between the common block and the transaction header; in the many-node request it
// leads the kind's own fields.
struct BtScanKind : EjCreKind {
    // Decides which of the two layouts the request has. Sender and handler must construct the kind
    // with the same value for a given message code, or the reader would take the post filter from
    // the wrong place and misread what follows.
    bool one_node;
    Eval* post_filter = nullptr;
    int32_t db_id = 0, table_id = 0, index_id = 0, producers = 0;
    // The receiving side starts here with empty fields, and the sending constructor delegates
    // here, so with_trans is set on both sides and writer and reader agree that a transaction
    // header is present.
    explicit BtScanKind(bool one) : one_node(one) { with_trans = true; }
    BtScanKind(bool one, Eval* post, int db, int table, int idx, int n) : BtScanKind(one) {
        post_filter = post;
        db_id = db;
        table_id = table;
        index_id = idx;
        producers = n;
    }

    // The post filter's place in the one-node layout. put_own skips the filter when one_node is
    // set, so it travels once.
    void put_after_common(char* ws, MsgBuff*& m) override { msg_put_eval(ws, m, post_filter); }
    void get_after_common(MsgBuff* m, RObjTab* tab) override { post_filter = msg_get_eval(m, tab); }
    void put_own(char* ws, MsgBuff*& m) override {
        // Tested before this method writes anything; get_own applies the same rule on the
        // receiving node.
        if (producers < 0) ej_cre_bad_request();
        if (!one_node) msg_put_eval(ws, m, post_filter);
        // The signed ids go out as unsigned values and get_own casts them back, so the bit pattern
        // survives: -1 travels as 4294967295 and arrives as -1. The order database, table, index
        // must stay the same in both methods.
        msg_put_oid(m, uint32_t(db_id));
        msg_put_oid(m, uint32_t(table_id));
        msg_put_oid(m, uint32_t(index_id));
        msg_put_i4(m, producers);
    }
    // Mirrors put_own field by field. Nothing in the stream names a field, so a change to one
    // method needs the same change in the other.
    void get_own(MsgBuff* m, RObjTab* tab) override {
        if (!one_node) post_filter = msg_get_eval(m, tab);
        db_id = int32_t(msg_get_ui4(m));
        table_id = int32_t(msg_get_ui4(m));
        index_id = int32_t(msg_get_ui4(m));
        producers = msg_get_i4(m);
        if (producers < 0) ej_cre_bad_request();
    }
    // Joins the frame's common fields with this kind's own. Both layouts store the post filter in
    // the same member, so the one-node and the many-node request share this code.
    DataEj* build(const EjCreHead& h) override {
        return ej_new<BtreeScanEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                   h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter,
                                   post_filter, db_id, table_id, index_id, producers);
    }
};

// ---- the window ejector: the base expressions, the window groups and the number of
// producers, in that order after the common block.
struct WindowKind : EjCreKind {
    // On the sending side these are the caller's arrays, which are merely pointed to and must
    // outlive the creation call. On the receiving side get_own replaces both pointers with arrays
    // it has built from the message.
    Eval** bases = nullptr;
    int32_t base_num = 0;
    int32_t group_num = 0;
    WindGrp* groups = nullptr;
    int32_t producers = 0;
    WindowKind() = default;
    WindowKind(Eval** b, int nb, int ng, WindGrp* g, int n)
        : bases(b), base_num(nb), group_num(ng), groups(g), producers(n) {}

    // The counts stand in front of their arrays because the reader needs them to know how many
    // elements to take. A positive group count with a null array is refused, since the loop below
    // would read through it.
    void put_own(char* ws, MsgBuff*& m) override {
        if (group_num < 0 || (group_num && !groups) || producers < 0) ej_cre_bad_request();
        ej_put_evals(ws, m, base_num, bases);
        msg_put_i4(m, group_num);
        for (int i = 0; i < group_num; i++) msg_put_wingrp(ws, m, &groups[i]);
        msg_put_i4(m, producers);
    }
    // Reads in the order put_own writes: base expressions, group count, groups, producers.
    void get_own(MsgBuff* m, RObjTab* tab) override {
        constexpr uint32_t GROUP_MIN_BYTES = 16;  // the group's four counts
        // This call also fills base_num, which starts at 0 on the receiving side; 65535 is the
        // highest count accepted.
        bases = ej_get_evals(m, tab, base_num, 65535);
        group_num = msg_get_i4(m);
        // The count must be plausible for the bytes still unread before memory is taken for it:
        // 1000 groups need at least 16000 bytes, so with 8000 left the request is refused. The
        // product is 64-bit because 268435456 groups times 16 would wrap to 0 in 32 bits.
        if (group_num < 0 || uint64_t(group_num) * GROUP_MIN_BYTES > msg_bytes_left(m)) ej_cre_bad_request();
        // Zeroed memory from the current context, so the array lives as long as that context. No
        // groups gives a null pointer, which put_own also accepts with a zero count.
        groups = group_num ? static_cast<WindGrp*>(mc_alloc0(curr_mem(), sizeof(WindGrp) * size_t(group_num)))
                           : nullptr;
        for (int i = 0; i < group_num; i++) msg_get_wingrp(m, groups[i], tab);
        producers = msg_get_i4(m);
        if (producers < 0) ej_cre_bad_request();
    }
    // The ejector receives the pointers get_own stored, not copies made here, so the arrays must
    // come from memory that lasts as long as the ejector.
    DataEj* build(const EjCreHead& h) override {
        return ej_new<WindowEj>(h.query, h.step, h.aim_step, h.lpu, h.aim_pipe, uint8_t(h.mode), h.charset_id, h.npe,
                                h.pes, pe_pack(h.aim_pe), h.key_num, h.keys, h.target_num, h.targets, h.filter, bases,
                                base_num, group_num, groups, producers);
    }
};

}  // namespace

void rfc_cre_bt_scan_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                        uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                        int target_num, Eval** targets, Eval* filter, Eval* post_filter, int db_id, int table_id,
                        int index_id, int producers) {
    // True selects the one-node layout and must go with the one-node code below, whose handler
    // also constructs its kind with true.
    BtScanKind k(true, post_filter, db_id, table_id, index_id, producers);
    ej_rfc_create(ws, EJ_RFC_CRE_BT_SCAN, target,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  k);
}

void rmc_cre_bt_scan_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                        int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, Eval* post_filter, int db_id, int table_id, int index_id,
                        int producers) {
    // False moves the post filter into the kind's own fields, where the handler of the many-node
    // code looks for it.
    BtScanKind k(false, post_filter, db_id, table_id, index_id, producers);
    ej_rmc_create(ws, EJ_RMC_CRE_BT_SCAN,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  k);
}

static void _rfc_cre_bt_scan_ej(MsgBuff*& req) {
    // Starts with an empty kind; the frame has it read its fields from the request and then build
    // the ejector.
    BtScanKind k(true);
    ej_rfc_serve(req, k);
}

static void _rmc_cre_bt_scan_ej(MsgBuff*& req) {
    BtScanKind k(false);
    ej_rmc_serve(req, k);
}

void rfc_cre_window_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                       uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                       int target_num, Eval** targets, Eval* filter, Eval** bases, int base_count, int group_count,
                       WindGrp* groups, int producers) {
    // Unlike the scan kind, this one takes no layout flag: its own fields have the same order in
    // the one-node and the many-node request.
    WindowKind k(bases, base_count, group_count, groups, producers);
    ej_rfc_create(ws, EJ_RFC_CRE_WINDOW, target,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  k);
}

void rmc_cre_window_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                       int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                       Eval** targets, Eval* filter, Eval** bases, int base_count, int group_count, WindGrp* groups,
                       int producers) {
    WindowKind k(bases, base_count, group_count, groups, producers);
    ej_rmc_create(ws, EJ_RMC_CRE_WINDOW,
                  ej_cre_head(query, step, aim_step, aim_pipe, mode, npe, pes, aim_pe, key_num, keys, target_num,
                              targets, filter),
                  k);
}

static void _rfc_cre_window_ej(MsgBuff*& req) {
    // The default constructor leaves null arrays and zero counts, to be filled by get_own.
    WindowKind k;
    ej_rfc_serve(req, k);
}

static void _rmc_cre_window_ej(MsgBuff*& req) {
    WindowKind k;
    ej_rmc_serve(req, k);
}

void install_ej_create_scan() {
    // Each code is paired with the handler that reads its layout; swapping the two scan handlers
    // would misplace the post filter.
    rfc_set_handler(EJ_RFC_CRE_BT_SCAN, _rfc_cre_bt_scan_ej);
    rmc_set_handler(EJ_RMC_CRE_BT_SCAN, _rmc_cre_bt_scan_ej);
    rfc_set_handler(EJ_RFC_CRE_WINDOW, _rfc_cre_window_ej);
    rmc_set_handler(EJ_RMC_CRE_WINDOW, _rmc_cre_window_ej);
    // the other owners' entries stay as they are
    static DistCallOps ops;
    // Copies the table in force at this moment, so entries set by earlier installers are carried
    // over. The copy is static because dist_calls keeps pointing at it after the return. A
    // repeated call merely copies the current table again.
    ops = *dist_calls;
    // The one-node senders go into the table; the many-node ones are not entered here.
    ops.rfc_cre_bt_scan_ej = rfc_cre_bt_scan_ej;
    ops.rfc_cre_window_ej = rfc_cre_window_ej;
    // Switched last, when the copy is complete.
    dist_calls = &ops;
}
