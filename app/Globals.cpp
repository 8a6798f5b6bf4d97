// The process-wide objects. They are defined here, in one translation unit, because their
// construction order matters (the database link first, the SIP agent and SSH link last)
// and C++ guarantees it only within one file.

#include "links/ESL2.h"

ESL2 *g_esl = nullptr;
