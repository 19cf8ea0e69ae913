// ej_collector.h: EjCollector, the operator at the top of a distributed plan that gathers
// the rows its ejectors send back to the coordinating node, and its receiving ejector
// EjResult. The planner fills it (outputs, child); the subtree under it is never run
// locally, only through the child's `run`. Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include <stdint.h>

#include "core/xlist.h"
#include "exec/ejector/ejector.h"
#include "nodes/nodes.h"
#include "storage/scan/scan.h"

constexpr int TAG_EJ_COLLECTOR = T_EjCollector;

// The collector's receiving ejector: one in-pipe fed by the producers of the result step;
// never run as a task (the collector's thread reads it). The node-death hook reads the
// start list and the PE array it is linked to.
struct EjResult : DataEj {
    EjResult(uint64_t query_id, uint16_t step);
    XList* started = nullptr;      // the collector's start list
    int32_t npe = 0;               // the query's processing elements
    const int16_t* pes = nullptr;  // npe {node, unit} pairs
};
// Whether the collector of result depends on node: a started ejector or a PE there.
bool ej_result_depends_on(DataEj* result, uint16_t node);
// The processing elements of an execution of degree `degree`: min(degree, PE table)
// entries of the PE table, npe {node, unit} pairs in the current memory context; *npe
// gets their count. ERR_NODE_FAILED when no worker node is alive.
int16_t* ej_work_pes(int degree, int* npe);

// The collector's run-time state in the execution's workspace.
struct EjCollState {
    ScanState h;          // the output row is the collector's output cells
    uint64_t rows;        // rows returned
    EjResult* result;     // the receiving ejector, while registered or about to be
    int32_t own_pe;       // this node, unit 0 (packed as pe_pack)
    uint64_t query_id;
    uint16_t result_step;  // the child's step + 2
    uint8_t done;          // the rows are all read, or the receiving ejector is gone
    XList started;         // EjeNode entries of the ejectors to start
    int32_t npe;
    int16_t* pes;          // npe {node, unit} pairs
};

struct EjCollector : Scan {
    // `outputs` (col_num entries) are the collected query's targets, read from the rows
    // the ejectors send; the state comes from the thread's workspace counter. The
    // collector takes no parallel degree of its own.
    EjCollector(int col_num, Eval** outputs, Scan* child);

    // A fresh query id and min(child's degree, PE table) elements of the PE table.
    void init(char* ws) override;
    // The statement's query id and PE array (npe {node, unit} pairs, kept by the caller).
    void init(char* ws, uint64_t query_id, int npe, const int16_t* pes);
    // Creates the producers through the child's `run`, registers the receiving ejector
    // and starts them; an error cancels what was made and is raised again.
    int begin(char* ws) override;
    // The next collected row; a producer's error (or 1125 for a dead node) cancels the
    // producers and is raised.
    int next(char* ws) override;
    void pause(char* ws) override;
    // Cancels producers that have rows left (or that stopped early) and releases the
    // receiving ejector; the output row stays.
    void stop(char* ws) override;
    void clean(char* ws) override;

    Scan* child;  // the distributed plan piece whose rows are collected
};
