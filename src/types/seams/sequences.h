// sequences.h: the sequences that NEXTVAL calls: opening a cached sequence by id, its
// ids and taking its next value, through seq_ops. The schema-object catalog defines the
// table and owns the Sequence record (catalog/schema_objects/sequence.h); here only its pointer passes.
// Design: types/seams/README.md.
#pragma once
#include <stdint.h>

struct Sequence;

struct SeqOps {
    // The cached sequence (read into the cache when absent); null when there is none or
    // the object is no sequence.
    Sequence* (*open_sequence)(int database, int seq_id);
    // The next value after the step, cycling at the bounds.
    int64_t (*get_next_seq_val)(Sequence* seq);
    // The sequence's object id and owner (its catalog-object header), for NEXTVAL's
    // privilege test.
    void (*get_seq_ids)(const Sequence* seq, int32_t* obj_id, int32_t* owner_id);
    // The sequence's name, for messages (may be left null: messages then show none).
    const char* (*get_seq_name)(const Sequence* seq);
};
// Defined by the catalog (catalog/schema_objects/seq_next.cpp); tests point it at fakes.
extern const SeqOps* seq_ops;
extern const SeqOps seq_ops_default;

inline Sequence* open_sequence(int database, int seq_id) { return seq_ops->open_sequence(database, seq_id); }
inline int64_t get_next_seq_val(Sequence* seq) { return seq_ops->get_next_seq_val(seq); }
