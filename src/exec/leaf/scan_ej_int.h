// scan_ej_int.h: what the scan ejectors' files share (exec-internal): the thread's
// current-row fields saved and put back around a run, the copy of a store list, the
// workspace an embedded scan reserved, and the trace line.
#pragma once
#include <stdint.h>

#include "core/base/thd.h"

struct DataEj;
struct Eval;
struct Scan;
struct OMVar;
struct Record;
struct SRow;

// Saves the current table row (packed and record slots), row position and row version of
// the thread and puts them back when it ends, also when a run raises.
struct EjRowCtx {
    Thd* t;
    SRow* srow;
    Record* rec;
    uint64_t ver, pos0, pos1;
    EjRowCtx()
        : t(_curr_thd),
          srow(t->cur_srow),
          rec(t->cur_rec),
          ver(t->cur_row_ver),
          pos0(t->cur_rowid[0]),
          pos1(t->cur_rowid[1]) {}
    ~EjRowCtx() {
        t->cur_srow = srow;
        t->cur_rec = rec;
        t->cur_row_ver = ver;
        t->cur_rowid[0] = pos0;
        t->cur_rowid[1] = pos1;
    }
    EjRowCtx(const EjRowCtx&) = delete;
    EjRowCtx& operator=(const EjRowCtx&) = delete;
};

// A copy of n store numbers in ejector memory (never null), freed with ej_free_list.
uint32_t* ej_copy_stores(int n, const uint32_t* stores);
void ej_free_list(void* p);
// The workspace an ejector needs once the scans it embeds have reserved their state at
// the thread's counter (after whatever its creator reserved before).
int ej_ws_after_reserve();
// The trace line of a finished ejector when "g_debug_print" is set.
void ej_trace_sent(const DataEj* ej, long long sent);
// Sends n value cells already computed as one packed row (row_cell), the row being the
// thread's current row (both row slots) while the post filter (null: none) decides and
// the row is sent; true when it was sent.
bool ej_send_cells(DataEj* ej, char* ws, OMVar* cells, int n, Eval* post_filter);

// An embedded scan's run: init when made; stopped (no latch, file or lock left) and
// cleaned when it ends, also when the run raises. A stop after the error is quiet.
struct EjScanRun {
    Scan* s;
    char* ws;
    EjScanRun(Scan* scan, char* w);
    ~EjScanRun();
    EjScanRun(const EjScanRun&) = delete;
    EjScanRun& operator=(const EjScanRun&) = delete;
};
