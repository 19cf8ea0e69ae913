// ej_collector.h: EjCollector, the operator at the top of a distributed plan that gathers
// the rows its ejectors send back to the coordinating node. The planner fills it (outputs,
// child); the subtree under it is never run locally, only through the child's `run`.
// Design: exec/README.md "Distributed forms".
#pragma once
#include "storage/scan/scan.h"

constexpr int TAG_EJ_COLLECTOR = 847;

struct EjCollector : Scan {
    // `outputs` (col_num entries) are the collected query's targets, read from the rows
    // the ejectors send; the state comes from the thread's workspace counter. The
    // collector takes no parallel degree of its own.
    EjCollector(int col_num, Eval** outputs, Scan* child);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;

    Scan* child;  // the distributed plan piece whose rows are collected
};
