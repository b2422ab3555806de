#pragma once
// The case fold lives in platform/ (file and registry names need it); foundation/ callers keep this name.
#include "platform/case_fold.h"
