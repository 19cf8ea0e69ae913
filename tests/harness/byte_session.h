// byte_session.h: a session whose read operation serves a fixed byte buffer (reading past
// its end fails as a dead peer does) and whose sends are discarded: for the readers of
// request input in tests and fuzz targets.
#pragma once
#include <string.h>

#include "core/session.h"

struct ByteSession {
    DBC dbc{};
    const uint8_t* p = nullptr;
    size_t n = 0, pos = 0;
    ByteSession(const void* bytes, size_t len, int version) : p(static_cast<const uint8_t*>(bytes)), n(len) {
        dbc.ops = &ops;
        dbc.version = version;
        dbc.alive = 1;
    }
    static int read(DBC* d, void* buf, int k) {
        auto* s = reinterpret_cast<ByteSession*>(d);
        if (k < 0 || s->pos + size_t(k) > s->n) return -1;
        memcpy(buf, s->p + s->pos, size_t(k));
        s->pos += size_t(k);
        return k;
    }
    static int send(DBC*, const void*, int k) { return k; }
    static void set_state(DBC*, int) {}
    static int test_in(DBC*) { return 0; }
    static int flush(DBC*) { return 0; }
    static void close(DBC*) {}
    static constexpr DBCOps ops = {read, send, set_state, test_in, flush, close};
};
