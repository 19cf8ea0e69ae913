// sub_qry.cpp: the sub-query scan.
#include "exec/subquery/sub_qry.h"

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/op_util.h"

namespace {
// The row limit's counters of one pass.
struct LimitState {
    int64_t returned;  // rows handed up in this pass
    int64_t skipped;   // passing rows dropped for the offset in this pass
};

LimitState* limit_state(const SubQry* q, char* ws) { return reinterpret_cast<LimitState*>(ws + q->limit_off); }
}  // namespace

SubQry::SubQry(int col_num_, Eval** outputs, Scan* input_)
    : Scan(TAG_SUB_QRY, col_num_, sizeof(ScanState)), input(input_) {
    targets = outputs;
}

void SubQry::set_row_limit(int64_t limit, int64_t offset) {
    row_limit = limit;
    row_offset = offset > 0 ? offset : 0;
    if (limit_off < 0) limit_off = reserve_ws(int(sizeof(LimitState)));
}

void SubQry::init(char* ws) {
    if (input) input->init(ws);
    // The header is zero in a fresh workspace; the call count survives further passes.
    ScanState* st = state(ws);
    if (!st->row) scan_init_state(this, ws, sizeof(ScanState));
}

int SubQry::begin(char* ws) {
    if (op_const_not_true(filter2, ws)) {
        state(ws)->at_end = 1;
        return 0;
    }
    if (limit_off >= 0) *limit_state(this, ws) = LimitState{0, 0};
    return input->begin(ws);
}

int SubQry::next(char* ws) {
    ScanState* st = state(ws);
    if (st->at_end) return 0;
    LimitState* lim = limit_off >= 0 ? limit_state(this, ws) : nullptr;
    // the limit reached: the input is not read further
    if (lim && row_limit >= 0 && lim->returned >= row_limit) return op_end(this, ws);
    st->n_rows++;
    for (;;) {
        if (!input->next(ws)) return op_end(this, ws);
        if (stop_cond && !op_cond_true(stop_cond, ws)) return op_end(this, ws);
        eval_targets(ws);
        if (!op_cond_true(filter2, ws)) continue;
        if (lim) {
            if (lim->skipped < row_offset) {
                lim->skipped++;
                continue;
            }
            lim->returned++;
        }
        return 1;
    }
}

void SubQry::pause(char* ws) { input->pause(ws); }
void SubQry::stop(char* ws) { input->stop(ws); }
void SubQry::clean(char* ws) {
    input->clean(ws);
    scan_free_row(this, ws);
}

int SubQry::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                int key_num, Eval** dkeys, XList* started, XList* placed) {
    // the distributed pieces carry no row limit: it would be applied once per piece
    if (limit_off >= 0) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    uint16_t step = node_no;
    PE consumer = pe_unpack(cons_pe);
    if (serial || input->tag == TAG_SUB_QRY) {
        // Every row passes through one post-processing ejector on this node.
        PE here{int16_t(my_node_id), 0};
        int p = input->run(ws, query, npe, pes, step, pe_pack(here), DIST_SINGLE, 0, nullptr, started, nullptr);
        dist_calls->rfc_cre_subqry_ej(ws, here, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                      consumer, key_num, dkeys, col_num, targets, filter2, stop_cond, p);
        eje_append(placed, here, step);
        return 1;
    }
    // The outputs and the filter are chained behind each ejector producing the input.
    // The chained ejector takes every row, so the producers' own consumer is never sent
    // to; it still names a real processing element (this node), since the nodes refuse a
    // single-consumer mode whose consumer is {0, 0}.
    XList producers;
    xlist_init(&producers);
    const PE unused{int16_t(my_node_id), 0};
    int result = input->run(ws, query, npe, pes, step, pe_pack(unused), DIST_SINGLE, 0, nullptr, started, &producers);
    // Nothing to chain behind means the input's rows would reach the consumer unprocessed.
    if (xlist_empty(&producers)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    int n = 0;
    for (XListLink* l = producers.first(); l != &producers; l = l->next) n++;
    auto* where = static_cast<int16_t*>(mc_alloc(curr_mem(), sizeof(int16_t) * 2 * size_t(n)));
    int i = 0;
    for (XListLink* l = producers.first(); l != &producers; l = l->next, i++) {
        auto* e = static_cast<EjeNode*>(l);
        where[2 * i] = int16_t(e->node);
        where[2 * i + 1] = int16_t(e->unit);
        eje_append(placed, PE{int16_t(e->node), int16_t(e->unit)}, step);
    }
    uint16_t producer_step = static_cast<EjeNode*>(producers.first())->step;
    dist_calls->rmc_cre_subqry_chain(n, where, ws, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                     consumer, key_num, dkeys, col_num, targets, filter2, producer_step);
    return result;
}
