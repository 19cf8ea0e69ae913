// table_load.h: the parts of loading a table descriptor from the system tables that the
// system tables themselves need: the sorted column-name table. Design: catalog/README.md.
#pragma once
#include "storage/table.h"

// Hoare quicksort of a[lo..hi] by name under the catalog-case rule; mode (start with 2)
// chooses the pivot at lo + mode * (hi - lo) / 4 and moves 2 -> 3 -> 1 -> 2.
template <class T>
void QuickSort(T* a, int lo, int hi, int& mode);
template <>
void QuickSort<Name2Fn>(Name2Fn* a, int lo, int hi, int& mode);
// One Name2Fn per field (deleted ones included), in the table's memory, sorted; becomes
// the table's name table (get_field_no then searches it).
void build_name2fno_tab(Table* table);
