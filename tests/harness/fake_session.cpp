// fake_session.cpp: the capturing operation table of FakeSession.
#include "harness/fake_session.h"

#include <cstddef>

static int fake_read(DBC*, void*, int) { return -1; }
static int fake_send(DBC* d, const void* bytes, int n) {
    FakeSession::of(d)->sent.append(static_cast<const char*>(bytes), (size_t)n);
    return n;
}
static void fake_set_state(DBC* d, int state) { d->state = (uint8_t)state; }
static int fake_test_in(DBC*) { return 0; }
static int fake_flush(DBC* d) {
    FakeSession::of(d)->flushes++;
    return 0;
}
static void fake_close(DBC* d) { d->alive = 0; }

static const DBCOps fake_ops = {fake_read, fake_send, fake_set_state, fake_test_in, fake_flush, fake_close};

FakeSession::FakeSession() {
    static_assert(offsetof(FakeSession, dbc) == 0, "the DBC must come first");
    dbc.ops = &fake_ops;
    dbc.alive = 1;
    dbc.quota[1] = -1;  // no temporary-space limit, as a session logged in with no quota given
}
