// sequence_int.h: what the sequence catalog's own files share: the id forms of opening
// and naming a sequence. Other units use sequence.h.
#pragma once
#include <stdint.h>

struct Sequence;

// The id form of opening (no lock), NEXTVAL, and the ids NEXTVAL's privilege test reads.
Sequence* seq_open_by_id(int db, int id);
void seq_ids(const Sequence* seq, int32_t* obj_id, int32_t* owner_id);
const char* seq_name(const Sequence* seq);
