#include "transmission/sender_command.h"

#include "data/settings.h"

int SenderCommandLimitSeconds() {
  return MyGlobal.SenderCommandLimit > 0 ? MyGlobal.SenderCommandLimit : cMYGLOBAL().SenderCommandLimit;
}
