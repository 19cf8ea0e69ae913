// ddl_index_int.h: what CREATE INDEX, REINDEX and the interval partitions share inside
// stmt: the thread's error slot kept across a clean-up, catalog work committed apart from
// the statement, and the build retried after a node failure.
#pragma once
#include <string.h>

#include <functional>

#include "core/base/error.h"
#include "core/base/thd.h"

struct Index;
struct Table;

// The thread's error slot as it stood, put back by restore(); a slot above level 1 is
// cleared on construction, so that work done meanwhile starts clean.
struct ErrSlotSave {
    int level, number, code;
    char text[ERR_TEXT_SIZE];
    ErrSlotSave() {
        Thd* t = _curr_thd;
        level = t->err_level;
        number = t->err_no;
        code = t->err_code;
        memcpy(text, t->err_text, sizeof text);
    }
    void restore() const {
        Thd* t = _curr_thd;
        t->err_level = level;
        t->err_no = number;
        t->err_code = code;
        memcpy(t->err_text, text, sizeof text);
    }
};

// Runs body in an autonomous transaction that commits when body returns, whatever becomes
// of the statement (the thread's error slot as it stood, a slot above level 1 cleared
// meanwhile). A raise rolls that transaction back, ends it and passes on.
void run_committed_apart(const std::function<void()>& body);

// What the statement hands to build_index.
struct IndexBuildArgs {
    bool online;
    int parallel;
    int scans;
};

// Whether a failed build with that error number starts again: 1125 on a cluster of more
// than one node. A cancelled statement raises instead of retrying.
bool index_retry_wanted(int number);
