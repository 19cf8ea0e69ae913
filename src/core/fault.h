// fault.h: named fault points for crash, error and race tests. A point costs one
// relaxed atomic load while nothing is armed; points are armed only from the
// environment at start (SV_FAULTS), never by SQL, settings or clients (core README).
#pragma once
#include <atomic>

// What an armed point does when reached.
enum FaultAction : int {
    FAULT_NONE = 0,
    FAULT_CRASH = 1,  // _exit(9) at once, without any clean-up
    FAULT_ERROR = 2,  // the point reports true: the caller takes its failure path
    FAULT_PAUSE = 3,  // makes "<name>.at", then waits until "<name>.go" exists (working folder)
    FAULT_SEGV = 4,   // a real invalid memory access in the calling thread
};

extern std::atomic<bool> sv_faults_armed;  // any point armed at all

// Reads SV_FAULTS ("name:action,name:action"; actions crash, error, pause, segv) at start;
// tests call it again to re-arm, also while other threads reach points (a new table is
// published whole). Unknown actions are reported on standard error and ignored.
void init_fault_points();
// Runs the action of name when it is armed; true only for FAULT_ERROR.
bool sv_fault_hit(const char* name);

// Use as a statement or as a condition: if (SV_FAULT_POINT("core.x.y")) <fail>;
#define SV_FAULT_POINT(name) (sv_faults_armed.load(std::memory_order_relaxed) && sv_fault_hit(name))
