// ej_collector.cpp: the collector's plan record and its run-time entries. Collecting needs
// the ejector start signal and the row messages of the cluster transport, so until those
// exist a collected plan refuses clearly at its first pass instead of running half.
#include "exec/ej_collector.h"

#include "core/err_names.h"
#include "core/error.h"

EjCollector::EjCollector(int col_num, Eval** outputs, Scan* child_op)
    : Scan(TAG_EJ_COLLECTOR, col_num, int(sizeof(ScanState))), child(child_op) {
    targets = outputs;
}

void EjCollector::init(char* ws) { scan_init_state(this, ws, int(sizeof(ScanState))); }

// interim: gathering the ejectors' rows needs the cluster's ejector start and row messages
int EjCollector::begin(char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
int EjCollector::next(char* ws) {
    scan_clear_row(this, ws);
    return 0;
}
void EjCollector::stop(char*) {}
void EjCollector::clean(char* ws) { scan_free_row(this, ws); }
