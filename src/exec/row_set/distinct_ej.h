// distinct_ej.h: DistinctEj, the ejector of SELECT DISTINCT by hashing: the rows of its one
// in-pipe (equal rows reach one ejector, each with its producer's hash) evaluated over the
// targets, each distinct row kept once in the DISTINCT operator's row set (spilled to
// partition files when work memory runs out, each partition de-duplicated when loaded),
// and every kept row sent once the input has ended. Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include "exec/ejector/ejector.h"
#include "exec/row_set/row_set.h"

constexpr int EJ_TAG_DISTINCT = 870;

struct DistinctEj : DataEj {
    // The common head, the number of producers of in-pipe 1 and the bucket count of the
    // in-memory table (0 is taken as 1). The filter is kept and not evaluated.
    DistinctEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
               int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
               Eval** targets, Eval* filter, int senders, uint32_t buckets);
    // Reads and de-duplicates the whole input, sends the kept rows (bucket by bucket, the
    // newest of a chain first; after a spill partition by partition), ends the output.
    void execute(char* ws) override;
    // The base clear, then the table, its work memory and the partition files.
    void clear(char* ws) override;

    uint32_t n_buckets;
    RowSet set{};        // the kept rows; equality by stored bytes
    TypeID* by_bytes{};  // target_num zero types: every column compared by its bytes
    bool set_open = false;
    int64_t sent = 0;

private:
    void send_collected(char* ws);
};
