// fake_session.h: a session whose operation table captures every byte sent, for
// tests of replies and wire writers.
#pragma once
#include <string>

#include "core/session.h"

struct FakeSession {
    DBC dbc{};
    std::string sent;  // every byte passed to send, in order
    int flushes = 0;
    FakeSession();
    static FakeSession* of(DBC* d) { return reinterpret_cast<FakeSession*>(d); }
};
