// rrow_serve_int.h: the holder's side of a remote-row call as a scope: the caller's
// transaction is joined at its start and left at its end, also when the handler raises,
// so that a pooled worker never carries a proxy into the tasks it runs next.
#pragma once
#include "cluster/rows/rrow_frame.h"
#include "txn/trans/trans_hdr.h"

struct RrowServe {
    bool in = true;
    explicit RrowServe(MsgBuff* req) { rrow_serve_begin(req); }
    ~RrowServe() { end(); }
    // Leaves the caller's transaction (before the reply goes out).
    void end() {
        if (in) rrow_serve_end();
        in = false;
    }
    RrowServe(const RrowServe&) = delete;
    RrowServe& operator=(const RrowServe&) = delete;
};
