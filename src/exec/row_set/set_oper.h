// set_oper.h: SetOper, UNION [ALL], INTERSECT [ALL] and EXCEPT [ALL] of two inputs with the
// same columns. UNION ALL streams the inputs one after the other (those of a chain of UNION
// ALLs below it too, so a long chain costs one call a row); the other forms go through
// a row set (partition pairs after a spill). Rows are equal when every column is equal by
// its type's comparator, NULL equal to NULL. INTERSECT ALL and EXCEPT ALL keep duplicates:
// a row found m times on the left and n times on the right appears min(m, n) and
// max(m - n, 0) times. Design: exec/DESIGN-operators.md "Row sets".
#pragma once
#include "exec/op_util.h"
#include "nodes/nodes.h"
#include "types/value.h"

struct MemCtx;

constexpr int TAG_SET_OPER = T_SetOper;
constexpr int SETOP_BUCKETS = 300000;  // the fixed table of the hashing forms

enum SetOpT : int32_t { SETOP_UNION = 1, SETOP_INTERSECT = 2, SETOP_EXCEPT = 3 };

struct SetOper : Scan {
    // Column count and types from the first input (the types of its output expressions).
    SetOper(MemCtx* ctx, Scan* first, Scan* second, SetOpT op, bool all, uint16_t step, uint8_t input);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void pause(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    uint8_t all;
    SetOpT op;
    Scan* first;
    Scan* second;
    TypeID* types;  // per column (0 when the first input has no output expressions: bytes)

private:
    struct State;
    State* st(char* ws) const;
    void read_into(char* ws, Scan* in, int more);
    void find_leaves(char* ws);
    bool begun_leaf(char* ws, int more);
    void init_self(char* ws);
    void begin_prepare(char* ws);
    Scan* begun_first(char* ws);
    int begin_rest(char* ws, int more);
    void clean_self(char* ws);
    void load_parti(char* ws, int p);
    int end(char* ws);
};

// Buckets of a loaded partition of `rows` first-file rows: max(10, rows / 4).
inline int64_t setop_parti_buckets(int64_t rows) { return rows / 4 > 10 ? rows / 4 : 10; }
