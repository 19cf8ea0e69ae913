// raise_util.h: catching a raised error in storage and catalog tests.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "core/base/error.h"
#include "core/base/thd.h"

// Runs fn and returns the error it raised ({-1, -1} and a test failure when none).
template <class Fn>
OMEx catch_ex(Fn fn) {
    try {
        fn();
    } catch (const OMEx& e) {
        return e;
    }
    ADD_FAILURE() << "nothing raised";
    return OMEx{-1, -1};
}

// The error number fn raised, 0 when it returned (for a table of cases where some raise).
template <class Fn>
int raised_no(Fn fn) {
    try {
        fn();
    } catch (const OMEx& e) {
        return e.number;
    }
    return 0;
}

// The text of the last raised error of this thread.
inline std::string last_err_text() { return _curr_thd ? std::string(_curr_thd->err_text) : ""; }
