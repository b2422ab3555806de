#pragma once
// The prompts live in the Qt library both window programs share.
#include "qtcommon/ui_prompts.h"
