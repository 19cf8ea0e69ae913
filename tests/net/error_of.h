// error_of.h: the number of the error a piece of test code raises (0 when none), with the
// thread's error slot cleared for the next case.
#pragma once
#include <functional>

#include "core/base/error.h"

inline int error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const OMEx& e) {
        clear_error_slot();
        return e.number;
    }
    return 0;
}
