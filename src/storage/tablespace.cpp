// tablespace.cpp: the node's table of tablespaces (all zero at start).
// The space operations that fill it are not built yet; the control file reads it.
#include "storage/tablespace.h"

Tablespace* all_spaces[MAX_SPACE_NUM];
int all_space_num = 0;
