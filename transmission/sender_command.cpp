#include "transmission/sender_command.h"

#include <algorithm>
#include <climits>

int SenderCommandLimitSeconds(int postTimeout, int records) {
  const long long perRecord = postTimeout > 0 ? postTimeout : 100;
  return static_cast<int>(std::min<long long>(perRecord * (std::max(records, 0) + 2LL), INT_MAX));
}
