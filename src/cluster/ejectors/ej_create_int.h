// ej_create_int.h: what the creation calls of the several ejector kinds share with the
// frame (cluster/ejectors/ej_create.h): the request check, counted expression lists, the common
// head from a sender's arguments and the construction that frees a half-built ejector.
// Inside the cluster folder only.
#pragma once
#include <stdint.h>

#include <new>

#include "cluster/ejectors/ej_create.h"
#include "core/base/memctx.h"
#include "exec/ejector/ejector.h"

// A request that does not hold together (or a sender's argument that cannot travel).
void ej_cre_bad_request();

// i32 n, then n expressions (an empty one for a null list or entry).
void ej_put_evals(char* ws, MsgBuff*& m, int n, Eval** list);
// The count and the expressions, in a zeroed array of the current memory context (null
// for none); a count above max or beyond the bytes left is a bad request.
Eval** ej_get_evals(MsgBuff* m, RObjTab* tab, int32_t& n, int max);

// The common head of a sender's arguments, with the calling session's character set.
EjCreHead ej_cre_head(uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode, int npe,
                      const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num, Eval** targets,
                      Eval* filter);
