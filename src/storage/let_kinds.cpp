// let_kinds.cpp: the tables through which the let code asks what lives above it, filled here
// statically so that no start order exists: the seals of moved lets (the B-tree lets keep
// them for every kind).
#include "storage/btree/btree.h"
#include "storage/let/let.h"

namespace bt {

const LetSealOps let_seal_ops_default = {btlet_moved};
const LetSealOps* let_seal_ops = &let_seal_ops_default;

}  // namespace bt
