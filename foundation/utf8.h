#pragma once
// The UTF-8 steps live in platform/ (file names need them); foundation/ callers keep this name.
#include "platform/utf8.h"
