// dml_update_int.h: the record building of one UPDATE target, shared by UPDATE and MERGE's
// matched branch. Internal to stmt.
#pragma once
#include <stdint.h>

#include "storage/block/row.h"

struct Eval;
struct List;
struct Record;
struct Table;
struct UpdateDescri;

// The old and new records of one statement, sized for its widest target.
struct UpdateRecords {
    Record* old_rec;
    Record* new_rec;
    explicit UpdateRecords(List* groups);
    // Releases the values of both (the new record's shared cells are only forgotten).
    void clear();
};

// The ROWID the locator yields: ERR_UPDATE_ROW_NOT_LOCATED for NULL or a marker.
ROWID update_locate(Eval* e, char* ws);
// Updates the target's current row: locator (848), old record from the column reads, new
// record (unset columns share the old value; set ones evaluated with 1211, DEFAULT ON NULL
// mode 2, objects packed), the view check (939), the change limit, the row update. row_src:
// the packed row SET (a, b) = (SELECT ...) reads, or null. current_of: the row is the one
// a cursor stands on, which must still be there (848). The records keep the values until
// recs.clear().
void update_one_target(UpdateDescri* g, Table* t, UpdateRecords& recs, char* ws, int flags, Eval* row_src,
                       bool current_of = false);
