/*
 * Checks the environment's administrator flag and warns when it is unset.
 */
#include "desktop/setup/setup_common.h"

#include "foundation/environ.h"

namespace setup {

bool HasAdministratorOrTell() {
  if (Env().IsAdmin) return true;
  Warn(kNeedAdministrator);
  return false;
}

}  // namespace setup
