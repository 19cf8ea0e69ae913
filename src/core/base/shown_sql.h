// shown_sql.h: the masked text of each thread's running request, kept for the status
// views; a text is masked (secrets as "***") before anyone can read it.
#pragma once

struct MemCtx;
struct Thd;

// Publishes a masked copy of the request text as thd's shown text (replacing any older).
void publish_shown(Thd* thd, const char* text, int len);
// Withdraws thd's shown text.
void unpublish_shown(Thd* thd);
// The current request text of thd as others may see it: its secrets masked, published by
// the handler once the parser has marked them (null before that and between requests).
// The copy (len bytes and a NUL) belongs to ctx. Its mutex is taken last (the
// status views hold thd_que_lock and the thread's mutex).
char* thd_shown_sql(Thd* thd, MemCtx* ctx, int* len);
