// row_slots.h: RowSlotsKept, the thread's row slots 1 and 2 kept on entry to a scope and
// put back when it is left, also by an error, so that the rows an operator pointed them
// at never outlive it.
#pragma once
#include "core/base/thd.h"

struct RowSlotsKept {
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    RowSlotsKept() = default;
    RowSlotsKept(const RowSlotsKept&) = delete;
    RowSlotsKept& operator=(const RowSlotsKept&) = delete;
    ~RowSlotsKept() {
        t->row_slot1 = s1;
        t->row_slot2 = s2;
    }
};
