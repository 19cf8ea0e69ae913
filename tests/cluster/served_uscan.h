// served_uscan.h: update-scan pipe operations that serve another node's scan in this
// process: the requester reads what the scan writes when served here, without the
// transport (a remote scan's reading side on its own).
#pragma once
#include <string.h>

#include <memory>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/scan/uscan.h"

// A pipe that hands the requester what the scan writes when served here: the reading side
// of a remote scan without the transport.
struct ServedPipe {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};
inline const UScanOps served_ops = {
    uscan_ops_default.major_copy,
    [](int, const UScanReq& q) {
        // the scan may raise (a store this node does not have): the pipe is the caller's
        // only once it is returned
        auto p = std::make_unique<ServedPipe>();
        UScanSink k{[](void* c, const void* d, int n) {
                        auto* v = static_cast<std::vector<uint8_t>*>(c);
                        v->insert(v->end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
                    },
                    [](void*) { return true; }, &p->bytes};
        uscan_serve(q, k);
        return reinterpret_cast<UScanPipe*>(p.release());
    },
    [](UScanPipe* up, void* out, int n) {
        auto* p = reinterpret_cast<ServedPipe*>(up);
        if (p->at + size_t(n) > p->bytes.size()) om_raise(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        memcpy(out, p->bytes.data() + p->at, size_t(n));
        p->at += size_t(n);
    },
    [](UScanPipe* up) { delete reinterpret_cast<ServedPipe*>(up); },
    [](UScanPipe* up) { delete reinterpret_cast<ServedPipe*>(up); },
    uscan_ops_default.sleep_ms,
};

