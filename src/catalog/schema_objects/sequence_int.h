// sequence_int.h: what the sequence catalog's own files share: freeing a sequence
// record, and the forms in which the table catalog's operation tables reach sequences
// (serial columns, session tables, notices). Other folders use sequence.h.
#pragma once
#include <stdint.h>

struct MemCtx;
struct OMDBObj;
struct Sequence;

// A cached sequence (taken out of the cache first when it is still there) freed; the
// form notices, rollbacks and closing tables use.
void seq_close_obj(OMDBObj* obj);
// The id form of opening (no lock), NEXTVAL, and the ids NEXTVAL's privilege test reads.
Sequence* seq_open_by_id(int db, int id);
void seq_ids(const Sequence* seq, int32_t* obj_id, int32_t* owner_id);
const char* seq_name(const Sequence* seq);
// CREATE TABLE's serial column: the full form of cmd_create_sequence.
int seq_create_serial(int db, const char* name, int owner, bool cycle, int64_t start, int64_t min_value,
                      int64_t max_value, int64_t step, int cache_size, bool is_sys, const char* comments);
// A session table's in-memory sequence in the table's database.
Sequence* seq_temp_for_table(MemCtx* mem, int db, int64_t start, int64_t step);
// A temporary table instance's in-memory sequence, started at the catalog sequence's
// CURR_VAL with its STEP_VAL.
Sequence* seq_temp_from_row(MemCtx* mem, int db, int seq_id);
