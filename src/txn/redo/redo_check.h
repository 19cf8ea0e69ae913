// redo_check.h: redo_check, the checker of the redo log: walks the records between two
// positions and reports every violated invariant (txn README I1, I2, I7); it never repairs.
#pragma once
#include <stdint.h>

struct RedoViolation {
    const char* invariant;  // "I1", "I2", "I7"
    int slot;               // live file (0 REDO1.LOG, 1 REDO2.LOG)
    uint64_t pos;           // log position of the record
    uint64_t offset;        // offset in that file
    char text[96];
};

// Checks [from, to): every record there reads back (I1), groups are whole with matching
// id and total (I7), and no valid record follows at to (I2). Returns the number of
// violations found (at most max are written to out).
int redo_check(uint64_t from, uint64_t to, RedoViolation* out, int max);
