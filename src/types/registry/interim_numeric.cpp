// interim_numeric.cpp: stand-in bodies of the NUMERIC routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

void num_to_tld(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the NUMERIC routines are not built yet
void num_to_tlds(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the NUMERIC routines are not built yet
void num_to_tlh(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the NUMERIC routines are not built yet
void num_to_tls(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the NUMERIC routines are not built yet
void tlds_to_num(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the NUMERIC routines are not built yet
