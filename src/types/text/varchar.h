// varchar.h: what other folders call of the CHAR type besides the table routines
// (declared in registry_routines.h): the cell comparator, the hash that agrees with it and
// the ASCII-folding compare.
// Texts are in the current database's character set. Design: types/DESIGN-text.md ("Text values").
#pragma once
#include <stdint.h>

struct OMVar;

// str_cmp over two CHAR cells (NULL sorts after every value): -1, 0 or 1.
int str_cell_cmp(const OMVar* a, const OMVar* b);
// Hash of a text by the current collation: texts str_cmp calls equal (trailing NUL bytes,
// trailing blanks, case and accents as the collation folds them) hash equally.
uint32_t str_hash(const void* p, int len);
// Sort images of texts under the current collation (types/charset.h cs_sort_image): when
// two images differ, str_cmp orders the texts as the images. str_sort_images_usable is
// false when the collation has none; str_sort_image false for a text without one.
bool str_sort_images_usable();
bool str_sort_image(const void* p, int len, uint64_t out[2]);
// Compares at most n characters of two NUL-terminated texts with ASCII a-z upper-cased,
// as signed characters: 1, 0 or -1; the text that ends first is the smaller.
int astrnicmp(const char* a, const char* b, int n);
