#pragma once
// The descriptor lives in foundation/ (the process environment carries one); data/ callers keep this name.
#include "foundation/db_connection.h"
