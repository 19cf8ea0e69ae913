// eval_wire.h: the wire form of executable expressions (Eval trees) between nodes: the
// message form (call requests) and the pipe form (byte pipes). The codec only knows a
// byte stream; the cluster gives it one over its messages and pipes. Kinds without a
// layout are computed on the sender and travel as constants. Design: exec/DESIGN-expressions.md
// ("Expression wire format") and exec/wire/format_eval_wire.md.
#pragma once
#include <stdint.h>

#include <vector>

struct Eval;
struct EvalScanData;
struct OMVar;

enum EvalWireForm : int {
    EVAL_WIRE_MSG = 0,   // message form: u16-prefixed value cells, u16 format block
    EVAL_WIRE_PIPE = 1,  // pipe form: bare value cells with content, u8 format length
};

// Deepest nesting a reader accepts (a writer refuses deeper trees the same way), so
// that no stream can exhaust a thread's stack.
constexpr int EVAL_WIRE_MAX_DEPTH = 1000;

// What an object number of a message names: a plan node (897 refers to it) or a
// sub-link (923). A reference to a number that names the other kind is a damaged stream.
enum WireObjKind : int { WIRE_OBJ_ANY = 0, WIRE_OBJ_NODE = 1, WIRE_OBJ_SUBLINK = 2 };

// Where a writer puts its bytes. The message form's value cells go through put_msg_var
// so that they are the message codec's own; obj_find gives the object number of a plan
// node or sub-link in the sending message's object table, -1 when it is not there.
struct EvalWireOut {
    virtual ~EvalWireOut() = default;
    virtual void put(const void* data, int n) = 0;
    virtual void put_msg_var(const OMVar* v);  // default: refuses (ERR_RPC_PARAM_BAD)
    virtual int obj_find(const void* obj);     // default: -1 (no table)
    // Numbers a plan node or sub-link with the message's next object number before its
    // fields are written (default: no table, ERR_RPC_PARAM_BAD).
    virtual int obj_enter(void* obj);
};

// Where a reader takes its bytes: get reads exactly n bytes or raises. obj_map resolves
// an object number now or when the object is entered (default: no table, ERR_RPC_PARAM_BAD).
struct EvalWireIn {
    virtual ~EvalWireIn() = default;
    virtual void get(void* out, int n) = 0;
    virtual void get_msg_var(OMVar* v);  // default: refuses (ERR_RPC_PARAM_BAD)
    // kind: what the number must name. True when the object was there and *out holds it.
    virtual bool obj_map(int index, void** out, WireObjKind kind);
    // Enters a rebuilt plan node or sub-link under its number and resolves the references
    // that waited for it (default: no table, ERR_RPC_PARAM_BAD).
    virtual void obj_set(int index, void* obj, WireObjKind kind);

    // Plan-node column references (897) read before their node was entered: their column
    // numbers are checked against the node's columns when it is.
    std::vector<EvalScanData*> waiting_cols;
};

// Writes expression e (i2 0 for none). workspace is the sending plan's execution area,
// used to compute the kinds that travel as constants. resolve_outer (pipe form): column
// references that would become ejector input columns are computed here instead. Raises
// ERR_RPC_PARAM_BAD for what the form cannot carry (an operator outside the built-in table, a type
// number above 32767, a value too long for its length field, a tree nested too deep),
// and whatever computing a constant raises; nothing is then complete on the stream.
void eval_wire_put(char* workspace, EvalWireOut& out, Eval* e, EvalWireForm form, bool resolve_outer);

// Reads one expression; null for tag 0. Nodes, arrays and value data come from the
// current memory context. A stream that ends early, an unknown routine or operator
// number, a length or count out of range or a type without a comparator where one is
// needed raises level 3 (ERR_RPC_PARAM_BAD, or the registry's own ERR_BAD_PARAMETER for a bad number).
Eval* eval_wire_get(EvalWireIn& in, EvalWireForm form);
