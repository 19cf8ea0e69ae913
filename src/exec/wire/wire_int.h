// wire_int.h: what the expression, plan and key-range codecs share inside exec: the
// refusal of a stream, the integers of the wire, the comparators resolved from type
// numbers, and the depth-carrying entries through which the three codecs nest (an
// expression holds a plan through its sub-link, a plan holds expressions and key sets),
// so that one bound limits the nesting of all of them together.
#pragma once
#include <stdint.h>

#include "core/byte_order.h"
#include "exec/wire/eval_wire.h"
#include "storage/sort/sort.h"  // SortCmpFn
#include "types/value.h"

struct IKey;
struct Scan;

// A stream the codecs cannot write or read (ERR_RPC_PARAM_BAD).
[[noreturn]] void wire_refuse();

// Counts that size an array on the reader: beyond this a stream is refused rather than
// trusted with a large allocation.
constexpr int32_t WIRE_MAX_COUNT = 1 << 20;

inline void wire_put_u1(EvalWireOut& o, uint8_t v) { o.put(&v, 1); }
inline void wire_put_u2(EvalWireOut& o, uint16_t v) {
    uint8_t b[2];
    put_u16le(b, v);
    o.put(b, 2);
}
inline void wire_put_u4(EvalWireOut& o, uint32_t v) {
    uint8_t b[4];
    put_u32le(b, v);
    o.put(b, 4);
}
inline void wire_put_i4(EvalWireOut& o, int32_t v) { wire_put_u4(o, uint32_t(v)); }
inline uint8_t wire_get_u1(EvalWireIn& i) {
    uint8_t b;
    i.get(&b, 1);
    return b;
}
inline uint16_t wire_get_u2(EvalWireIn& i) {
    uint8_t b[2];
    i.get(b, 2);
    return get_u16le(b);
}
inline uint32_t wire_get_u4(EvalWireIn& i) {
    uint8_t b[4];
    i.get(b, 4);
    return get_u32le(b);
}
inline int32_t wire_get_i4(EvalWireIn& i) { return int32_t(wire_get_u4(i)); }
// A count that sizes an array: lo to WIRE_MAX_COUNT, else the stream is refused.
inline int32_t wire_count(int32_t v, int32_t lo) {
    if (v < lo || v > WIRE_MAX_COUNT) wire_refuse();
    return v;
}

// The raw comparator of a type number; a type this node cannot compare refuses the
// request (ERR_RPC_PARAM_BAD).
RawCmpFn wire_type_cmp(TypeID t);
// The type number that stands for comparator cmp on the wire: hint when its type has that
// comparator, else the first built-in type that has it, 0 for no comparator. A comparator
// no built-in type has cannot travel (ERR_RPC_PARAM_BAD).
int wire_cmp_type(SortCmpFn cmp, TypeID hint);
// The comparator of a received type number: none for 0, else wire_type_cmp.
SortCmpFn wire_cmp_of(int type_no);

// The reader has entered node: the column references that waited for it are checked
// against its output columns (ERR_RPC_PARAM_BAD past them).
void wire_node_entered(EvalWireIn& in, Scan* node);

// The codecs at a nesting depth (0 at the top of a message field); each level of an
// expression or a plan adds one (a chain of operators down their first operands one in
// all), and a stream deeper than EVAL_WIRE_MAX_DEPTH is refused by writer and reader alike.
void eval_wire_put_at(char* ws, EvalWireOut& out, Eval* e, EvalWireForm form, bool resolve_outer, int depth);
Eval* eval_wire_get_at(EvalWireIn& in, EvalWireForm form, int depth);
void plan_wire_put_at(char* ws, EvalWireOut& out, Scan* node, int depth);
Scan* plan_wire_get_at(EvalWireIn& in, int depth);
