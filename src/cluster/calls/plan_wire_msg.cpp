// plan_wire_msg.cpp: the call-message streams under the plan and key-range codecs.
#include "cluster/calls/plan_wire_msg.h"

#include "cluster/calls/msg_wire_int.h"

// Each function wraps one codec call: it picks the caller's object table or a private one, binds a
// stream to the message and that table, and lets the codec move the bytes; the two readers then
// check for unanswered references.
void msg_put_plan(char* workspace, MsgBuff*& m, Scan* node, RObjTab* tab) {
    FieldTab t{tab};
    MsgWireOut out{m, t.get()};
    plan_wire_put(workspace, out, node);
}

Scan* msg_get_plan(MsgBuff* m, RObjTab* tab) {
    FieldTab t{tab};
    MsgWireIn in{m, t.get()};
    Scan* s = plan_wire_get(in);
    // Does nothing with a caller's table, where a later field may still answer the reference.
    t.check_read();
    return s;
}

void msg_put_ikeys(char* workspace, MsgBuff*& m, IKey* lows, IKey* highs, int n, RObjTab* tab) {
    FieldTab t{tab};
    MsgWireOut out{m, t.get()};
    ikeys_wire_put(workspace, out, lows, highs, n);
}

void msg_put_ikey(char* workspace, MsgBuff*& m, IKey* key, RObjTab* tab) {
    FieldTab t{tab};
    MsgWireOut out{m, t.get()};
    ikey_wire_put(workspace, out, key);
}

int msg_get_ikeys(MsgBuff* m, IKey*& lows, IKey*& highs, RObjTab* tab) {
    FieldTab t{tab};
    MsgWireIn in{m, t.get()};
    int n = ikeys_wire_get(in, lows, highs);
    t.check_read();
    return n;
}
