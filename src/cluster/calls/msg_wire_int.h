// msg_wire_int.h: the call-message streams under the expression and plan codecs (inside
// cluster): writes continue in the message's newest fragment, reads are bounded by the
// joined message, and plan nodes and sub-links are numbered in an object table. A caller
// that names no table gets one of its own for the one field, freed at its end; a reader
// then refuses a reference that no object of the field answered.
#pragma once
#include "cluster/transport/msg_codec.h"
#include "core/base/error.h"
#include "exec/wire/eval_wire.h"

struct MsgWireOut final : EvalWireOut {
    MsgBuff*& m;
    RObjTab* tab;
    MsgWireOut(MsgBuff*& msg, RObjTab* t) : m(msg), tab(t) {}
    void put(const void* data, int n) override { msg_put_any(m, data, n); }
    void put_msg_var(const OMVar* v) override { msg_put_var(m, v); }
    int obj_find(const void* obj) override { return tab->find(obj); }
    int obj_enter(void* obj) override { return tab->enter(obj); }
};

struct MsgWireIn final : EvalWireIn {
    MsgBuff* m;
    RObjTab* tab;
    MsgWireIn(MsgBuff* msg, RObjTab* t) : m(msg), tab(t) {}
    void get(void* out, int n) override { msg_get_any(m, out, n); }
    void get_msg_var(OMVar* v) override { msg_get_var(m, v); }
    bool obj_map(int index, void** out, WireObjKind kind) override { return tab->map(index, out, kind); }
    void obj_set(int index, void* obj, WireObjKind kind) override { tab->set(index, obj, kind); }
};

// The caller's table, or a table of the field's own (cleared when the field is done).
class FieldTab {
public:
    explicit FieldTab(RObjTab* given) : tab_(given ? given : &own_), owned_(!given) {}
    ~FieldTab() {
        if (owned_) own_.clear();
    }
    FieldTab(const FieldTab&) = delete;
    FieldTab& operator=(const FieldTab&) = delete;
    RObjTab* get() { return tab_; }
    // A read field's own table must have every reference answered: a cell still in a
    // pending chain holds a link, not an object (ERR_RPC_PARAM_BAD).
    void check_read() {
        if (owned_ && own_.pending_left()) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    }

private:
    RObjTab own_;
    RObjTab* tab_;
    bool owned_;
};
