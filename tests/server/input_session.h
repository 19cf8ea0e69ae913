// input_session.h: a test session that reads from a prepared input and captures every
// byte sent (the request handler and the status views read from the client).
#pragma once
#include <string.h>

#include <string>

#include "core/session.h"

struct InSession {
    DBC dbc{};         // first: the operations get the DBC back as the session
    std::string in;    // bytes the client sends
    size_t pos = 0;    // next byte to read
    std::string sent;  // every byte sent to the client
    int closes = 0;
    InSession();
    static InSession* of(DBC* d) { return reinterpret_cast<InSession*>(d); }
    void feed(const std::string& bytes) {
        in = bytes;
        pos = 0;
    }
};

inline int in_read(DBC* d, void* b, int n) {
    InSession* s = InSession::of(d);
    if (s->pos + size_t(n) > s->in.size()) return -1;
    memcpy(b, s->in.data() + s->pos, size_t(n));
    s->pos += size_t(n);
    return n;
}
inline int in_send(DBC* d, const void* b, int n) {
    InSession::of(d)->sent.append(static_cast<const char*>(b), size_t(n));
    return n;
}
inline void in_state(DBC* d, int st) { d->state = uint8_t(st); }
inline int in_test_in(DBC* d) { return InSession::of(d)->pos < InSession::of(d)->in.size() ? 1 : 0; }
inline int in_flush(DBC*) { return 0; }
inline void in_close(DBC* d) {
    InSession::of(d)->closes++;
    d->alive = 0;
}
inline const DBCOps in_session_ops = {in_read, in_send, in_state, in_test_in, in_flush, in_close};

inline InSession::InSession() {
    dbc.ops = &in_session_ops;
    dbc.alive = 1;
}
