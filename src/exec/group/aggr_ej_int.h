// aggr_ej_int.h: what the aggregate, hash group and grouping-sets ejectors share (exec
// only): making a row the thread's current row for the time of a scope, and sending one
// row built from output cells through the ejector's group filter.
#pragma once
#include "core/base/thd.h"
#include "exec/ejector/ejector.h"

struct Aggre;
struct HashGroup;
struct OMVar;
struct SRow;

// Makes a row both row slots (the thread's current row) and puts the previous ones back at
// the end of the scope, also when the scope raises.
struct EjCurrentRow {
    Thd* t;
    SRow* s1;
    SRow* s2;
    EjCurrentRow() : t(_curr_thd), s1(t->row_slot1), s2(t->row_slot2) {}
    ~EjCurrentRow() {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
    }
    EjCurrentRow(const EjCurrentRow&) = delete;
    EjCurrentRow& operator=(const EjCurrentRow&) = delete;
    void set(SRow* row) { t->row_slot1 = t->row_slot2 = row; }
};

// Packs the n cells into the ejector's row cell, makes the row current and sends it unless
// the ejector's filter exists and is not TRUE (FALSE or NULL drop it). Whether it was sent.
bool ej_send_cells(DataEj* ej, char* ws, OMVar* cells, int n);
// The trace line of an ejector whose work is done (when "debug_print" is on).
void ej_trace_done(const DataEj* ej, long long count);
// The built-in aggregate of a 1-based number from a creation request, or null when the
// number is outside the table (the ejector then refuses to run).
Aggre* ej_aggregate(int32_t number);
// Delivers the groups of a table the ejector filled (begin, then every next) and sends each
// output row of n columns through the filter; ends the output and traces. Rows delivered.
long long ej_send_groups(DataEj* ej, HashGroup* groups, char* ws, int n);
// Releases a table whose state was initialised in ws (opened), once.
void ej_close_groups(HashGroup* groups, char* ws, uint8_t* opened);
// The table made for an ejector, and the arrays it was given (ej_alloc); null ones skipped.
void ej_drop_groups(HashGroup* groups, void* descs, void* key_types, void* key_cmps);
