// sequence.h: the sequences other subsystems call: opening a cached sequence by id and
// taking its next value. The schema-object catalog builds them; until then they are
// reached through seq_ops, whose default refuses (3/245) rather than answer "no such
// sequence". Design: catalog/README.md ("Sequences").
#pragma once
#include <stdint.h>

#include "catalog/table.h"

// A cached sequence; the fields after the catalog-object header come with the
// schema-object catalog.
struct Sequence {
    OMDBObj hdr;
};

struct SeqOps {
    // The cached sequence (read into the cache when absent); null when there is none or
    // the object is no sequence.
    Sequence* (*open_sequence)(int database, int seq_id);
    // The next value after the step, cycling at the bounds.
    int64_t (*get_next_seq_val)(Sequence* seq);
};
extern const SeqOps* seq_ops;
extern const SeqOps seq_ops_default;

inline Sequence* open_sequence(int database, int seq_id) { return seq_ops->open_sequence(database, seq_id); }
inline int64_t get_next_seq_val(Sequence* seq) { return seq_ops->get_next_seq_val(seq); }
