// vm_values_interim.cpp: the value instructions until their bodies exist.
// interim: every value instruction is refused with 3/245 (a routine that reaches one
// fails as an unsupported statement).
#include "pl/vm/vm_values.h"

#include "core/error.h"

bool vm_arith_op(uint32_t, OMVar*, int&) {
    om_raise(3, 245);
    return false;
}
bool vm_cmp_op(uint32_t, OMVar*, int&) {
    om_raise(3, 245);
    return false;
}
bool vm_cond_jump(uint32_t, OMVar*, int&) {
    om_raise(3, 245);
    return false;
}
