// sequence.h: the cached sequence record. Other subsystems reach sequences through
// seq_ops (types/seams/sequences.h); the schema-object catalog builds them, and until
// then the default table refuses (3/245) rather than answer "no such sequence".
// Design: catalog/README.md ("Sequences").
#pragma once
#include <stdint.h>

#include "storage/table.h"
#include "types/seams/sequences.h"

// A cached sequence; the fields after the catalog-object header come with the
// schema-object catalog.
struct Sequence {
    OMDBObj hdr;
};
