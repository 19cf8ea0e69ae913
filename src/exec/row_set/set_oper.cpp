// set_oper.cpp: the set operations. UNION ALL points the output row at the delivering
// input's cells; the others collect the left rows (and for UNION the right ones) in a row
// set, mark the stored rows that the right input matches, and deliver every, the marked or
// the unmarked rows. With ALL the set keeps every occurrence and each right row marks one
// unmarked occurrence, which gives SQL's multiplicities.
#include "exec/row_set/set_oper.h"

#include <vector>

#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/row_set/row_set.h"
#include "nodes/eval_nodes.h"

struct SetOper::State {
    ScanState h;
    OMVar* own;  // the operator's own output cells (h.row points elsewhere during UNION ALL)
    RowSet set;
    int32_t phase;  // UNION ALL: 1 while an input is begun (leaves[cur]), 0 otherwise
    // UNION ALL: the inputs it streams one after the other, made at its first begin: its
    // first input, or when that is a UNION ALL too (a chain, left-deep) the inputs of that
    // one, then its second. The operators of the chain below are never begun, so a row
    // costs one call however long the chain.
    Scan** leaves;
    int32_t n_leaves;
    int32_t cur;
};

namespace {
// The type of column i of an input: its output expression's, or for a set operation
// without output expressions (a chain whose first operator is UNION ALL) the types it
// took from its own inputs; 0 when neither is known.
TypeID input_type(const Scan* in, int i) {
    if (in->targets && i < in->col_num && in->targets[i]) return in->targets[i]->type;
    if (in->tag == TAG_SET_OPER) {
        const auto* s = static_cast<const SetOper*>(in);
        if (s->types && i < s->col_num) return s->types[i];
    }
    return 0;
}

bool is_union_all(const Scan* in) {
    if (in->tag != TAG_SET_OPER) return false;
    const auto* s = static_cast<const SetOper*>(in);
    return s->op == SETOP_UNION && s->all;
}
}  // namespace

SetOper::SetOper(MemCtx* ctx, Scan* first_, Scan* second_, SetOpT op_, bool all_, uint16_t step, uint8_t input)
    : Scan(TAG_SET_OPER, first_->col_num, sizeof(State), input), all(all_), op(op_), first(first_), second(second_) {
    node_no = step;
    types = static_cast<TypeID*>(mc_alloc0(ctx, sizeof(TypeID) * size_t(col_num ? col_num : 1)));
    // rows compare by their types' comparators: compared as bytes, NUMERIC 1 - 1 and the
    // 0 of a cast INTEGER were two rows
    for (int i = 0; i < col_num; i++) {
        types[i] = input_type(first, i);
        if (!types[i]) types[i] = input_type(second, i);
    }
}

SetOper::State* SetOper::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

// The set operations down a chain's left spine from top (top first). A chain is as long as
// it has branches, so init, begin, clean and run take it in a loop and recurse only into
// second inputs, in the order a recursion would take the operators.
static std::vector<SetOper*> left_spine(SetOper* top) {
    std::vector<SetOper*> spine;
    for (Scan* n = top; n->tag == TAG_SET_OPER; n = static_cast<SetOper*>(n)->first)
        spine.push_back(static_cast<SetOper*>(n));
    return spine;
}

void SetOper::init_self(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    State* s = st(ws);
    s->own = s->h.row;
    row_set_init(&s->set, col_num, types, all && op != SETOP_UNION);
}

void SetOper::init(char* ws) {
    std::vector<SetOper*> spine = left_spine(this);
    for (SetOper* o : spine) o->init_self(ws);
    spine.back()->first->init(ws);
    for (size_t i = spine.size(); i-- > 0;) spine[i]->second->init(ws);
}

// Adds every row of a begun input to the set (more: its begin gave a row), then stops it.
// The input's row is read after each next: a UNION ALL input points it at its own
// inputs' cells.
void SetOper::read_into(char* ws, Scan* in, int more) {
    RowSet* rs = &st(ws)->set;
    if (more) {
        while (in->next(ws)) {
            OMVar* row = in->state(ws)->row;
            row_set_add(rs, row_set_hash(rs, row), row);
        }
    }
    in->stop(ws);
}

void SetOper::load_parti(char* ws, int p) {
    RowSet* rs = &st(ws)->set;
    row_set_load(rs, p, setop_parti_buckets(rs->t.parti[p].n_build));
    if (op != SETOP_UNION) row_set_mark_second(rs, rs->keep_dups);
    row_set_collect(rs, op == SETOP_UNION ? 0 : op == SETOP_INTERSECT ? 1 : 2);
}

void SetOper::find_leaves(char* ws) {
    State* s = st(ws);
    int32_t n = 2;
    const SetOper* foot = this;
    for (; is_union_all(foot->first); foot = static_cast<const SetOper*>(foot->first)) n++;
    s->leaves = static_cast<Scan**>(mc_alloc(curr_mem(), sizeof(Scan*) * size_t(n)));
    s->n_leaves = n;
    // from this operator down its chain the seconds come last first
    int32_t k = n;
    for (const SetOper* o = this;; o = static_cast<const SetOper*>(o->first)) {
        s->leaves[--k] = o->second;
        if (o == foot) break;
    }
    s->leaves[0] = foot->first;
}

// leaves[cur] was begun (more: it may give rows): begins the ones after it until one may
// give rows (true); the last one stays begun either way, for stop.
bool SetOper::begun_leaf(char* ws, int more) {
    State* s = st(ws);
    s->phase = 1;
    while (!more) {
        if (s->cur + 1 >= s->n_leaves) return false;
        s->leaves[s->cur]->stop(ws);
        s->cur++;
        more = s->leaves[s->cur]->begin(ws);
    }
    return true;
}

// A begin's first half, before the input it begins first; a begin without stop starts
// afresh.
void SetOper::begin_prepare(char* ws) {
    State* s = st(ws);
    s->h.n_rows = 0;
    s->h.row = s->own;
    if (op == SETOP_UNION && all) {
        if (!s->leaves) find_leaves(ws);
        s->cur = 0;
        s->phase = 1;  // leaves[0] is begun next: stop stops it
        return;
    }
    row_set_stop(&s->set);
}

// The input a begin begins first: the first input, or the first leaf of a UNION ALL.
Scan* SetOper::begun_first(char* ws) { return op == SETOP_UNION && all ? st(ws)->leaves[0] : first; }

int SetOper::begin(char* ws) {
    // a lone operation (a correlated sub-query's is begun for each outer row) takes no list
    begin_prepare(ws);
    Scan* in = begun_first(ws);
    if (in->tag != TAG_SET_OPER) return begin_rest(ws, in->begin(ws));
    // Down the chain to the first input that is no set operation, then each operator's
    // second half from the foot up: the order a recursion would begin them in.
    std::vector<SetOper*> spine{this};
    while (in->tag == TAG_SET_OPER) {
        auto* o = static_cast<SetOper*>(in);
        o->begin_prepare(ws);
        spine.push_back(o);
        in = o->begun_first(ws);
    }
    int more = in->begin(ws);
    for (size_t i = spine.size(); i-- > 0;) more = spine[i]->begin_rest(ws, more);
    return more;
}

// A begin's second half, begun_first having been begun (more: it may give rows).
int SetOper::begin_rest(char* ws, int more) {
    State* s = st(ws);
    if (op == SETOP_UNION && all) return begun_leaf(ws, more) ? 1 : 0;
    RowSet* rs = &s->set;
    // The first input was begun before this table is opened: in a chain of set operations
    // the operator below then has its rows ready and has let its own input's table go, so
    // a chain holds two tables at a time, not one per operator.
    row_set_open(rs, SETOP_BUCKETS);
    read_into(ws, first, more);
    if (op == SETOP_UNION) read_into(ws, second, second->begin(ws));
    if (rs->t.n_held == 0 && !row_set_spilled(rs)) return 0;  // INTERSECT, EXCEPT: the second input is never begun
    if (!row_set_spilled(rs)) {
        if (op != SETOP_UNION && second->begin(ws)) {
            while (second->next(ws)) {
                OMVar* row = second->state(ws)->row;
                if (HashRow* r = row_set_find(rs, row_set_hash(rs, row), row, rs->keep_dups)) r->row[0] |= HASH_MARK;
            }
        }
        if (op != SETOP_UNION) second->stop(ws);
        row_set_collect(rs, op == SETOP_UNION ? 0 : op == SETOP_INTERSECT ? 1 : 2);
        return 1;
    }
    hash_parti_pause(&rs->t);
    if (op != SETOP_UNION) {
        if (second->begin(ws)) {
            while (second->next(ws)) {
                OMVar* row = second->state(ws)->row;
                row_set_write_second(rs, row_set_hash(rs, row), row);
            }
        }
        second->stop(ws);
        hash_parti_pause(&rs->t);
    }
    load_parti(ws, 0);
    return 1;
}

int SetOper::end(char* ws) {
    State* s = st(ws);
    s->h.row = s->own;
    return op_end(this, ws);
}

int SetOper::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    op_check_kill(this, ws);
    if (op == SETOP_UNION && all) {
        while (s->phase == 1) {
            Scan* in = s->leaves[s->cur];
            if (in->next(ws)) {
                s->h.row = in->state(ws)->row;
                return 1;
            }
            if (s->cur + 1 >= s->n_leaves) break;
            in->stop(ws);
            s->cur++;
            if (!begun_leaf(ws, s->leaves[s->cur]->begin(ws))) break;
        }
        return end(ws);
    }
    RowSet* rs = &s->set;
    for (;;) {
        if (HashRow* r = row_set_next(rs)) {
            srow2vars(r->srow(), s->own);
            s->h.row = s->own;
            return 1;
        }
        if (!row_set_spilled(rs) || rs->t.cur_parti + 1 >= rs->t.n_parti) return end(ws);
        load_parti(ws, rs->t.cur_parti + 1);
    }
}

void SetOper::pause(char* ws) {
    State* s = st(ws);
    if (s->phase == 1) s->leaves[s->cur]->pause(ws);
    else hash_parti_pause(&s->set.t);
}

void SetOper::stop(char* ws) {
    State* s = st(ws);
    if (s->phase == 1) s->leaves[s->cur]->stop(ws);
    s->phase = 0;
    s->h.row = s->own;
    scan_clear_row(this, ws);
    row_set_stop(&s->set);
}

void SetOper::clean(char* ws) {
    std::vector<SetOper*> spine = left_spine(this);
    spine.back()->first->clean(ws);
    for (size_t i = spine.size(); i-- > 0;) {
        spine[i]->second->clean(ws);
        spine[i]->clean_self(ws);
    }
}

// What clean frees of the operator itself, after its inputs.
void SetOper::clean_self(char* ws) {
    State* s = st(ws);
    if (s->leaves) mc_free(s->leaves);
    s->leaves = nullptr;
    s->n_leaves = 0;
    row_set_stop(&s->set);
    s->h.row = s->own;
    scan_free_row(this, ws);
    s->own = nullptr;
}

int SetOper::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                 int key_num, Eval** dkeys, XList* started, XList* placed) {
    // Both inputs hash whole rows, so equal rows of either side meet in one ejector. Down a
    // chain each operator is the first input of the one above, which it feeds as that one's
    // run would ask it to: the foot's first input runs first, then from the foot up each
    // second input and the operator's own ejectors, as a recursion would run them.
    std::vector<SetOper*> spine = left_spine(this);
    SetOper* foot = spine.back();
    int first_p =
        foot->first->run(ws, query, npe, pes, foot->node_no, 0, DIST_HASH_ROW, 0, nullptr, started, nullptr);
    for (size_t i = spine.size(); i-- > 0;) {
        SetOper* o = spine[i];
        uint16_t step = o->node_no;
        int second_p = o->second->run(ws, query, npe, pes, step, 0, DIST_HASH_ROW, 0, nullptr, started, nullptr);
        bool top = i == 0;
        dist_calls->rmc_cre_setoper_ej(ws, query, step, uint16_t(top ? cons_step : spine[i - 1]->node_no), o->para,
                                       uint8_t(top ? mode : DIST_HASH_ROW), npe, pes, pe_unpack(top ? cons_pe : 0),
                                       top ? key_num : 0, top ? dkeys : nullptr, 0, nullptr, nullptr, o->op,
                                       o->all != 0, first_p, second_p);
        if (top) eje_append_all(placed, npe, pes, step);
        first_p = npe;
    }
    return npe;
}
