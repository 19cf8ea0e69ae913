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
// "ignore_when_meta_err" is 0, ERR_ABORT at level 4 when the session is cancelled.
void bldin_poll_modify_data(OMVar* args, OMVar* result);
