// answer_code.h: the external error code of a client answer, for the process tests that
// talk to a real server over the wire.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "net/client.h"

// 0 when the answer carries no error.
inline int answer_code(const ClientAnswer& a) {
    if (!a.error()) return 0;
    int code = 0, line, col;
    std::string msg;
    EXPECT_TRUE(wire_error_head(a.error()->text, &code, &line, &col, &msg)) << a.error()->text;
    return code;
}
