// index_build_int.h: the steps of the index builds that tests reach (this folder only).
#pragma once
#include <functional>

#include "core/base/cluster_facts.h"
#include "core/containers/xvector.h"
#include "storage/sort/rowpos.h"

struct Index;
struct Record;
struct Table;

// Every row's partition, sub-partition and key values with its position, picked and sorted
// by the holder of each run of tablets (the list sorted by node in place, one stream per
// node): the values put into rec's columns as the index-source walk puts them, then
// fn(rec, position).
void pick_index_rows(Index* idx, Table* t, XVector<Tablet>& tablets,
                     const std::function<void(Record* rec, long long pos)>& fn);
// The same for a full-text index: each distinct word of each row's text (as the index
// enters its words) with its occurrence count and the row's position, by word then
// position within each node's stream: fn(word, length, count, position).
void pick_text_words(Index* idx, Table* t, XVector<Tablet>& tablets,
                     const std::function<void(const uint8_t* word, int len, int count, long long pos)>& fn);

// The other live nodes among the first count processing elements, which open the table
// and its index when listed (by the build seam), and mark the index valid by finish.
struct Builders {
    Index* idx;
    XVector<unsigned short> remote;
    Builders(Index* idx, const PE* pes, int count);
    ~Builders();
    // Every one of the total partitions built: each opened here (unless the index's
    // registrations bring them; ERR_NODE_FAILED for one that cannot be read), then the index
    // marked valid here and on the listed nodes.
    void finish(int total);
};
// The slots of one build's control: a build over more processing elements uses the first
// this many, and a global build's batch holds at most this many partitions.
constexpr int BLD_IDX_MAX_SLOTS = 256;
// One batch of a global index's build: slot j builds partition base + j on pes[j] from the
// sources' prepared files (handles: stream-major, m per stream; m at most
// BLD_IDX_MAX_SLOTS). Raises the first error (ERR_NODE_FAILED for a slot's node gone) or else the
// highest level answered, once every slot is idle.
void build_gparti_batch(Index* idx, int base, int m, const PE* pes, int sources, const PE* src_pes,
                        const uint64_t* handles);
