// setup_view.h: the settings as clients see them: the rows of the settings view and the
// answers of SHOW for settings. Secrets always show as "***"; descriptions are converted
// from UTF-8 to the session's character set. The settings file itself is core/settings/setup.h.
#pragma once

struct DBC;
struct MemCtx;
struct List;

// SHOW of one setting through the session's single-value senders; false when unknown.
bool show_setup(DBC* session, const char* name);
// One "R" row (name, "T", access, description) per setting to the session.
void show_setups(DBC* session);
// One packed row of the settings view per setting (NODEID, VAR_NAME, VAR_VALUE, ACCESS,
// IS_GLOBAL, EFFECT, RANGE, POSITION, DESCRI), appended to *rows; rows and list cells in mem.
void append_setup_rows(MemCtx* mem, List** rows);
