// obj_cell_ops.cpp: the table through which value cells release and copy the composite
// values they own.
#include "types/obj_cell_ops.h"
#include "types/composite/composite.h"

const ObjCellOps obj_cell_ops_default = {free_obj, clone_obj};
const ObjCellOps* obj_cell_ops = &obj_cell_ops_default;
