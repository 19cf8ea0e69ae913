// err_text.h: the error rows' message texts in both languages. Every row with a message
// has a Chinese and an English text with the same conversions; the one shown (to clients,
// in the error log, through SQLERRM) follows the console texts: Chinese while the setting
// "is_zh" is on, English otherwise.
#pragma once
#include "core/base/error.h"

// The English text of each row, by number ("" where the row has no message).
extern const char* const err_msg_en[ERR_TAB_SIZE];

// The message format of row in the language now in force ("" when it has none).
const char* err_msg(const ErrInfo* row);
