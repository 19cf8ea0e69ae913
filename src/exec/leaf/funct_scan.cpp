// funct_scan.cpp: FuncTScan, the scan of a table function: the elements of a nested table
// or varray as rows. The row record is sized to the element type's attributes and grown
// for an object with more, so no element writes past it.
#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/expr/make_eval.h"
#include "exec/leaf/funct_walk_int.h"
#include "exec/leaf/leaf_scans.h"
#include "exec/op_util.h"
#include "nodes/query.h"
#include "storage/block/row.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"

static void funct_walk_rewind(FuncTWalk& w);
static int funct_highest_index(PlsObj* coll);

struct FuncTScan::State {
    ScanState h;
    uint64_t fetch_count;
    uint8_t ended;
    FuncTWalk w;      // the collection (owned from the first begin to stop) and its walk
    Record* cur_row;  // the row that column references read
};

FuncTScan::State* FuncTScan::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

FuncTScan::FuncTScan(MemCtx* mem, Eval* coll, TType* ty, bool comp, Eval** outputs, int output_count, Eval* filter,
                     uint16_t step, uint8_t in_slot)
    : Scan(TAG_FUNCT_SCAN, output_count, int(sizeof(State)), in_slot), composite(comp) {
    targets = outputs;
    filter2 = filter;
    node_no = step;
    collection = coll;
    // A collection held packed (a column's or a bound value's bytes) is unpacked by its
    // type's own number; the kind (varray, nested table) names no type.
    if (ty && (ty->tag == TTYPE_TAG_VARRAY || ty->tag == TTYPE_TAG_TABLE || ty->tag == TTYPE_TAG_OBJECT))
        collection = make_udt_val(mem, collection, int(udt_type_number(ty)));
    row_cols = 1;
    TType* elem = ty ? ty->elem_type : nullptr;
    if (composite && elem && elem->tag == TTYPE_TAG_OBJECT && elem->n_members > 1) row_cols = elem->n_members;
}


void FuncTScan::init(char* ws) {
    State* s = st(ws);
    scan_init_state(this, ws, int(sizeof(State)));
    funct_walk_alloc(s->w, row_cols);
    Thd* t = _curr_thd;
    t->cur_rec = nullptr;
    t->cur_srow = nullptr;
}

PlsObj* FuncTScan::eval_collection(char* ws) {
    OMVar v{};
    struct Free {
        OMVar* v;
        ~Free() { var_clear(v); }
    } f{&v};
    compute_expr(collection, &v, ws);
    if (!pls_is_obj(&v)) return nullptr;
    auto* obj = static_cast<PlsObj*>(v.val.ptr);
    // A value that owns its object hands it over; a view is copied, so the collection
    // lives as long as this execution needs it whatever happens to its source.
    if (v.buf_word & VAR_OWNS_OBJ) {
        v.buf_word &= ~VAR_OWNS_OBJ;
        v.len_word = 0;
        v.val.ptr = nullptr;
        return obj;
    }
    return clone_obj(curr_mem(), obj);
}


int FuncTScan::begin(char* ws) {
    State* s = st(ws);
    if (s->ended) return 0;
    s->fetch_count = 0;
    if (op_const_not_true(filter2, ws)) {
        s->ended = 1;
        return 0;
    }
    if (!s->w.coll) {
        s->w.coll = eval_collection(ws);
        s->w.elem_num = funct_highest_index(s->w.coll);
    }
    funct_walk_rewind(s->w);
    s->cur_row = nullptr;
    return s->w.elem_num > 0;
}

int FuncTScan::next(char* ws) {
    State* s = st(ws);
    s->fetch_count++;
    if (s->ended || !s->w.coll) return op_end(this, ws);
    op_check_kill(this, ws);
    Thd* t = _curr_thd;
    while (Record* row = funct_walk_next(s->w, composite)) {
        s->cur_row = row;
        Record* saved_rec = t->cur_rec;
        SRow* saved_srow = t->cur_srow;
        t->cur_rec = s->cur_row;
        t->cur_srow = nullptr;
        struct Put {
            Thd* t;
            Record* r;
            SRow* s;
            ~Put() {
                t->cur_rec = r;
                t->cur_srow = s;
            }
        } put{t, saved_rec, saved_srow};
        if (filter2 && !op_cond_true(filter2, ws)) continue;
        eval_targets(ws);
        return 1;
    }
    return op_end(this, ws);
}

void FuncTScan::stop(char* ws) {
    State* s = st(ws);
    if (s->w.coll) free_obj(s->w.coll);
    s->w.coll = nullptr;
    s->w.elem_num = 0;
    funct_walk_rewind(s->w);
    s->cur_row = nullptr;
}

void FuncTScan::clean(char* ws) {
    State* s = st(ws);
    scan_free_row(this, ws);
    funct_walk_free(s->w);
    s->cur_row = nullptr;
}

int FuncTScan::run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
                   int route_kind, int key_num, Eval** keys, XList* started, XList* second) {
    // The collection is scanned on the node that runs this piece of the plan.
    PlsObj* c = eval_collection(ws);
    struct Give {
        PlsObj* c;
        ~Give() { free_obj(c); }
    } give{c};
    leaf_ej_calls->cre_funct_ej(ws, query_id, node_no, uint16_t(parent_step), para, uint8_t(route_kind), pe_num,
                                pe_list, target_pe, key_num, keys, col_num, targets, filter2, c, composite);
    give.c = nullptr;  // the ejector owns it now
    eje_append(started, PE{int16_t(my_node_id), 0}, node_no);
    eje_append(second, PE{int16_t(my_node_id), 0}, node_no);
    return 1;
}

// ---------------------------------------------------------------- the walk
namespace {
Record* new_row_record(int cells) {
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(cells)));
    r->kind = RECORD_KIND;
    r->n_cols = 1;
    return r;
}
void release_record_cells(Record* r, int cap) {
    if (!r) return;
    for (int i = 0; i < cap; i++) var_clear(&r->cols[i]);
}
}  // namespace

// The highest element index of a nested table or varray; 0 for anything else.
static int funct_highest_index(PlsObj* c) {
    if (!c) return 0;
    switch (pls_kind(c)) {
    case PLS_KIND_TAB: return reinterpret_cast<PlsTab*>(c)->count;
    case PLS_KIND_VARRAY: return reinterpret_cast<PlsVarray*>(c)->count;
    default: return 0;  // an object or any other value has no elements
    }
}

void funct_walk_alloc(FuncTWalk& w, int cells) {
    if (cells < 1) cells = 1;
    w.rec = new_row_record(cells);
    w.rec_cap = cells;
}

// Back to before the first element, the record's values released.
static void funct_walk_rewind(FuncTWalk& w) {
    release_record_cells(w.rec, w.rec_cap);
    var_clear(&w.elem);
    w.cur = 0;
    if (w.rec) w.rec->n_cols = 1;
}

Record* funct_walk_next(FuncTWalk& w, bool composite) {
    if (!w.coll) return nullptr;
    const int kind = pls_kind(w.coll);
    // the count is read again after each element
    while (w.cur < funct_highest_index(w.coll)) {
        const int i = ++w.cur;
        if (kind == PLS_KIND_TAB ? !tab_member_exist(reinterpret_cast<PlsTab*>(w.coll), i)
                                 : !varray_member_exist(reinterpret_cast<PlsVarray*>(w.coll), i))
            continue;
        OMVar* into = composite ? &w.elem : &w.rec->cols[0];
        var_clear(into);
        if (kind == PLS_KIND_TAB) get_pls_tab_member(reinterpret_cast<PlsTab*>(w.coll), i, into);
        else get_pls_varray_member(reinterpret_cast<PlsVarray*>(w.coll), i, into);
        if (!composite) {
            w.rec->n_cols = 1;
            return w.rec;
        }
        if (!pls_is_obj(into)) continue;  // a NULL element has no attributes to show
        auto* obj = static_cast<PlsObj*>(into->val.ptr);
        if (pls_kind(obj) == PLS_KIND_OBJECT) {
            const int n = reinterpret_cast<PlsObject*>(obj)->n_attrs;
            if (n > w.rec_cap) {
                release_record_cells(w.rec, w.rec_cap);
                mc_free(w.rec);
                w.rec = nullptr;
                w.rec = new_row_record(n);
                w.rec_cap = n;
            }
            release_record_cells(w.rec, w.rec_cap);
            w.rec->n_cols = int16_t(n);
            object_to_record(obj, w.rec);
            return w.rec;
        }
        if (pls_kind(obj) == PLS_KIND_RECORD) return reinterpret_cast<Record*>(obj);
    }
    return nullptr;
}

void funct_walk_free(FuncTWalk& w) {
    if (w.rec) {
        release_record_cells(w.rec, w.rec_cap);
        mc_free(w.rec);
    }
    w.rec = nullptr;
    w.rec_cap = 0;
    var_clear(&w.elem);
    w.cur = 0;
}
