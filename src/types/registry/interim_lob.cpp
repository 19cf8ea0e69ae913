// interim_lob.cpp: stand-in bodies of the BOOLEAN, BINARY, BLOB, CLOB and GUID routines that the built-in tables name,
// until their type files exist. Each answers NULL operands by the registry's NULL rule and
// otherwise raises 3/245; the family's own files replace them (delete the function here
// when adding the real one of the same name). Design: types/README.md (routine tables).
#include "registry_routines.h"
#include "types/registry/registry_int.h"

void base64_encode_func(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void bin2lob(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void bin_to_bool(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void bin_to_guid(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void binary_md5_func(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void binary_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void blob_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void blob_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void bool2str(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
int bool_cmp(const void*, int, const void*, int) { interim_unsupported(); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void bool_equ_bool(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void bool_is_false(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void bool_is_true(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void bool_isnull(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'S'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void bool_ne_bool(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void bool_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void clob_blen(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void clob_contain_str(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void clob_len(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void clob_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void clob_to_nstr(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
int guid_cmp(const void*, int, const void*, int) { interim_unsupported(); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void guid_e_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void guid_ne_cmp(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void guid_output(OMVar*, DBC*) { interim_unsupported(); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void i1_to_bool(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void i2_to_bool(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void i4_to_bool(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void i8_to_bool(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void lob2bin(OMVar* from, int32_t, OMVar* to) { interim_convert(from, to); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void lob_compare(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'N'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void lob_equ(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void lob_length(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void lob_ne(OMVar* args, OMVar* result) { interim_builtin(args, 2, result, 'U'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
TType* make_type_binary() { return make_sys_type_from_def(33); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
TType* make_type_blob() { return make_sys_type_from_def(34); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
TType* make_type_bool() { return make_sys_type_from_def(2); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
TType* make_type_clob() { return make_sys_type_from_def(32); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
TType* make_type_guid() { return make_sys_type_from_def(29); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
void raw2hex(OMVar* args, OMVar* result) { interim_builtin(args, 1, result, 'N'); }  // interim: the BOOLEAN, BINARY, BLOB, CLOB and GUID routines are not built yet
