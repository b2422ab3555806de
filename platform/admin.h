#pragma once
// "Administrator" on Linux: the process may write the machine-wide settings store, that is it runs as root
// or belongs to the group that owns the config root while that folder is group-writable.
#include <optional>

namespace platform {

bool IsAdministrator();

// Tests (and demos through QUENBROOK_ADMIN=1 or 0) decide the answer instead of the folder's owner.
void SetAdministratorOverride(std::optional<bool> value);

}  // namespace platform
