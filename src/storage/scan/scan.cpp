// scan.cpp: the defaults of the row-source operations, the output-row helpers and the
// workspace reservation of plan building.
#include "storage/scan/scan.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "types/value.h"

namespace {
// Until the interpreter (a higher floor) installs itself, evaluation is refused.
void compute_refused(Eval*, OMVar*, char*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// Works by carrying into the next multiple of 8 and masking the low three bits: 13 becomes 20,
// then 16, while 16 stays 16.
constexpr int align8(int n) { return (n + 7) & ~7; }
}  // namespace

void (*scan_compute_expr)(Eval* node, OMVar* result, char* ws) = compute_refused;

int reserve_ws(int len) {
    Thd* t = _curr_thd;
    // The offset is taken before the counter moves. Because a plan starts at 0 and each
    // reservation is rounded up, offsets handed out during a build stay multiples of 8.
    int off = static_cast<int>(t->ws_len);
    t->ws_len += align8(len);
    return off;
}

Scan::Scan(int tag_, int col_num_, int state_len, uint8_t para_)
    : tag(tag_), state_off(0), col_num(col_num_), qb_value(0), node_no(0), para(para_), flag1(0), flag2(0), flag3(0),
      result_num(0), cost(0), matched(0), targets(nullptr), filter1(nullptr), filter2(nullptr) {
    // A source asking for less than the header still gets a whole one, since state() casts to
    // ScanState at this offset.
    state_off = reserve_ws(state_len < int(sizeof(ScanState)) ? int(sizeof(ScanState)) : state_len);
}

void Scan::init(char*) {}
int Scan::begin(char*) { return 0; }
int Scan::next(char*) { return 0; }
int Scan::marked(char*) { return 0; }
void Scan::mark(char*) {}
void Scan::label(char*) {}
void Scan::rewind(char*) {}
void Scan::pause(char*) {}
void Scan::stop(char*) {}
void Scan::clean(char*) {}
bool Scan::is_tab_scan() const { return false; }
int Scan::run(char*, uint64_t, int, const int16_t*, int, int, int, int, Eval**, XList*, XList*) { return 0; }

void Scan::eval_targets(char* ws) {
    OMVar* row = state(ws)->row;
    for (int i = 0; i < col_num; i++) {
        OMVar* c = &row[i];
        // most outputs own nothing: clearing them needs no call
        if (c->own_buf || (c->buf_word & VAR_OWNS_OBJ)) var_clear(c);
        else *c = OMVar{};
        scan_compute_expr(targets[i], c, ws);
    }
}

bool TabScan::is_tab_scan() const { return true; }
int TabScan::isdel(char*) { return 0; }

void scan_init_state(Scan* s, char* ws, int len) {
    // Uses the same minimum as the constructor. Zeroing also drops an earlier row pointer without
    // freeing it, so clean must come before a repeated init.
    memset(ws + s->state_off, 0, static_cast<size_t>(len < int(sizeof(ScanState)) ? int(sizeof(ScanState)) : len));
    // With no output columns the row stays null from the memset, which is why the clear and free
    // helpers test for null.
    if (s->col_num > 0)
        s->state(ws)->row = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(s->col_num)));
}

void scan_clear_row(Scan* s, char* ws) {
    OMVar* row = s->state(ws)->row;
    if (!row) return;
    for (int i = 0; i < s->col_num; i++) var_clear(&row[i]);
}

void scan_free_row(Scan* s, char* ws) {
    ScanState* st = s->state(ws);
    if (!st->row) return;
    // Cells release what they own first, as freeing the array alone would not reach those buffers.
    scan_clear_row(s, ws);
    OMVar* row = st->row;
    st->row = nullptr;
    mc_free(row);
}

PlanBuild::PlanBuild() : saved_(_curr_thd->ws_len) { _curr_thd->ws_len = 0; }
PlanBuild::~PlanBuild() { _curr_thd->ws_len = saved_; }
// Ask for the length while the guard is alive; its destructor overwrites the counter.
int64_t PlanBuild::done() const { return _curr_thd->ws_len; }
