// modi_poll.h: "BLDIN_POLL_MODIFY_DATA", a subscriber's read of one partition of the
// current database's modify log as a result set of the records' header fields, data and
// SQL texts, and the compiled filter over the header fields it may take. Design:
// tools/DESIGN-change-capture.md ("Polling changes").
#pragma once
#include <stdint.h>

struct Eval;
struct MemCtx;
struct ModiHead;
struct OMVar;
struct Record;
struct Table;

// Arguments: subscriber name, partition, filter, byte budget, save position, start file,
// start offset, mode (0 all columns, 1 no DATA, 2 DATA only). Writes the 15-column result
// set to the session's client; the result cell is not set. 1273 in a trigger, 159 on a
// node that does not gather, 1164 for an unknown subscriber, 702 for a bad argument
// (its number), 39 when the start file cannot be opened, 100 / 90 / 1283 for a filter
// that is not one condition, 1177 for a row item without a table description while
// "ignore_when_meta_err" is 0, 4/1 when the session is cancelled.
void bldin_poll_modify_data(OMVar* args, OMVar* result);

// The descriptor "~TMP_modi_log" of the ten filter columns (TRAN_ID, ACTION, PARTI_NO,
// SRC_NID, DB_ID, DILIVER_TIME, COMMIT_TIME, FNO, FPOS, OBJ_ID) in the session's database
// and schema, in curr_mem().
Table* create_avirtual_tableforparse();
// The filter text compiled over that table into mem: it must be exactly one condition
// without sub-queries (3/90, 3/1283) and BOOLEAN (3/100).
Eval* make_modi_check_func(MemCtx* mem, Table* table, const char* filter);
// A record of the table's ten cells filled from a record header (the times as stored, in
// microseconds).
void fill_modi_check_record(Record* rec, const ModiHead& head);
// True only when the filter is TRUE for the record (FALSE and NULL are false).
bool check_modi_cond(Table* table, Eval* expr, Record* rec);
