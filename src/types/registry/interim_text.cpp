// interim_text.cpp: stand-in bodies of the CHAR and text-conversion routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

void dtz_to_str(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_dtz(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_timestampz(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
void str_to_timestampz_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the CHAR routines and text conversions are not built yet
