// gstore_up.h: what the global-store master asks of the index and large-object code, which
// stands above it: finishing a dead partner's B-tree splits and give-backs, forgetting a
// split both records of which were saved, and freeing large objects whose readers are
// gone. Filled statically at the storage's top level (gstore_up_ops.cpp).
#pragma once
#include <stdint.h>

struct GstoreUpOps {
    // The split of let gsto was unregistered (both records saved here): nothing to finish.
    void (*let_split_saved)(uint32_t gsto);
    // At the partner's death: the splits and the give-backs it left unsaved here.
    void (*let_finish_partner_splits)();
    void (*btidx_finish_partner_give_backs)();
    // Frees the freed large objects whose wait is over (all: every one); how many.
    int (*purge_freed_lobs)(bool all);
};
extern const GstoreUpOps* gstore_up_ops;
extern const GstoreUpOps gstore_up_ops_default;
