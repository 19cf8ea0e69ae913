// quiet_trans.h: a transaction operation table whose every call does nothing, for tests
// and fuzz targets that run the request handler without a transaction manager.
#pragma once
#include "txn/trans.h"

namespace quiet_trans_detail {
inline void none(bool, bool) {}
inline void trans(TransCtl*) {}
inline void name(const char*) {}
inline void num(int) {}
inline void nothing() {}
inline void cmd(bool) {}
}  // namespace quiet_trans_detail

inline const TransOps quiet_trans = {
    quiet_trans_detail::none,  quiet_trans_detail::trans, quiet_trans_detail::trans, quiet_trans_detail::name,
    quiet_trans_detail::name,  quiet_trans_detail::num,   quiet_trans_detail::trans, quiet_trans_detail::nothing,
    quiet_trans_detail::trans, quiet_trans_detail::trans, quiet_trans_detail::cmd,   quiet_trans_detail::nothing};
