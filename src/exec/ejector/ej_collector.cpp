// ej_collector.cpp: the collector of a distributed plan part and its receiving ejector.
// Everything one execution changes lives in its workspace (EjCollState), so one plan
// serves concurrent executions; rows are read in place from the received messages and
// stay valid until the message after theirs has been read.
#include "exec/ejector/ej_collector.h"

#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "storage/block/row.h"

namespace {

EjCollState* coll_state(const EjCollector* c, char* ws) { return reinterpret_cast<EjCollState*>(ws + c->state_off); }

// Releases the receiving ejector (unregistered, cleared, destroyed) and marks the rows done.
void drop_result(EjCollState* s) {
    if (s->result) {
        unreg_ejector(s->result);
        s->result->clear(nullptr);
        ej_destroy(s->result);
        s->result = nullptr;
    }
    s->done = 1;
}

void cancel_all(EjCollState* s) { dist_calls->cancel_ejectors(&s->started, s->npe, s->pes, s->query_id); }

// The child's cells view the bytes of received messages: empty them before those go.
void forget_child_row(Scan* child, char* ws) {
    ScanState* cs = child->state(ws);
    if (!cs->row) return;
    for (int i = 0; i < child->col_num; i++) var_clear(&cs->row[i]);
}

void free_started(EjCollState* s) {
    if (!s->started.next) return;
    while (!xlist_empty(&s->started)) {
        XListLink* l = s->started.first();
        xlist_remove(l);
        mc_free(l);
    }
}

// After an error of begin or next: the producers are cancelled, the receiving ejector
// released, and the same error (level, number and text) raised again.
[[noreturn]] void fail(EjCollector* c, EjCollState* s, char* ws) {
    ErrSlot err;
    err.save(_curr_thd);
    cancel_all(s);
    forget_child_row(c->child, ws);
    drop_result(s);
    err.restore(_curr_thd);
    om_raise0();
}

}  // namespace

EjResult::EjResult(uint64_t query_id_, uint16_t step_)
    : DataEj(EJ_TAG_RESULT, query_id_, step_, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr) {
    make_in_pipes(1, 0);
}

bool ej_result_depends_on(DataEj* result, uint16_t node) {
    if (!result || result->tag != EJ_TAG_RESULT) return false;
    auto* r = static_cast<EjResult*>(result);
    if (r->started && r->started->next)
        for (XListLink* l = r->started->first(); l != r->started; l = l->next)
            if (static_cast<EjeNode*>(l)->node == node) return true;
    for (int i = 0; i < r->npe && r->pes; i++)
        if (uint16_t(r->pes[2 * i]) == node) return true;
    return false;
}

EjCollector::EjCollector(int col_num, Eval** outputs, Scan* child_op)
    : Scan(TAG_EJ_COLLECTOR, col_num, int(sizeof(EjCollState))), child(child_op) {
    targets = outputs;
}

void EjCollector::init(char* ws, uint64_t query_id, int npe, const int16_t* pes) {
    scan_init_state(this, ws, int(sizeof(EjCollState)));
    EjCollState* s = coll_state(this, ws);
    xlist_init(&s->started);
    s->own_pe = pe_pack(PE{int16_t(my_node_id), 0});
    s->query_id = query_id;
    s->result_step = uint16_t(child->node_no + 2);
    ScanState* cs = child->state(ws);
    memset(cs, 0, sizeof *cs);
    if (child->col_num > 0) cs->row = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(child->col_num)));
    s->npe = npe;
    s->pes = const_cast<int16_t*>(pes);
    s->done = 1;
}

int16_t* ej_work_pes(int degree, int* npe) {
    int n = degree > 1 ? degree : 1;
    if (PE_NUM > 0 && n > PE_NUM) n = PE_NUM;
    auto* pes = static_cast<int16_t*>(mc_alloc0(curr_mem(), sizeof(PE) * size_t(n)));
    alloc_work_pe(reinterpret_cast<PE*>(pes), n);
    *npe = n;
    return pes;
}

void EjCollector::init(char* ws) {
    int n = 0;
    int16_t* pes = ej_work_pes(child->degree, &n);
    init(ws, ej_new_query_id(), n, pes);
}

int EjCollector::begin(char* ws) {
    EjCollState* s = coll_state(this, ws);
    if (s->result) drop_result(s);  // a pass after an unfinished one starts afresh
    free_started(s);
    s->rows = 0;
    try {
        auto* r = ej_new<EjResult>(s->query_id, s->result_step);
        r->started = &s->started;
        r->npe = s->npe;
        r->pes = s->pes;
        s->result = r;
        int producers = child->run(ws, s->query_id, s->npe, s->pes, s->result_step, s->own_pe, 6, 0, nullptr,
                                   &s->started, nullptr);
        r->in_pipes[0].pending = producers > 0 ? producers : 0;
        r->running = 1;  // read by this thread, never run as a task
        s->done = 0;
        reg_ejector(r);
        dist_calls->fire_ejectors(&s->started, s->query_id);
    } catch (OMEx&) {
        fail(this, s, ws);
    }
    return 1;
}

int EjCollector::next(char* ws) {
    EjCollState* s = coll_state(this, ws);
    if (!s->result || s->done) return 0;
    try {
        SRow* row = s->result->get_srow(1);
        if (!row) {
            s->done = 1;
            return 0;
        }
        s->rows++;
        s->h.n_rows++;
        ScanState* cs = child->state(ws);
        forget_child_row(child, ws);
        if (cs->row && srow_cells(row, s->result->row_len, cs->row, child->col_num) != 0)
            om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        eval_targets(ws);
    } catch (OMEx&) {
        fail(this, s, ws);
    }
    return 1;
}

void EjCollector::pause(char*) {}  // the producers run on until their credits are spent

void EjCollector::stop(char* ws) {
    EjCollState* s = coll_state(this, ws);
    if (s->result && (!s->done || s->result->ended_early)) cancel_all(s);
    forget_child_row(child, ws);
    drop_result(s);
    scan_clear_row(this, ws);
    free_started(s);
}

void EjCollector::clean(char* ws) {
    EjCollState* s = coll_state(this, ws);
    forget_child_row(child, ws);
    drop_result(s);
    free_started(s);
    ScanState* cs = child->state(ws);
    if (cs->row) {
        mc_free(cs->row);
        cs->row = nullptr;
    }
    scan_free_row(this, ws);
}
