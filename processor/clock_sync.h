#pragma once
// Setting the system clock from the Date header of the provider's address (ParochosUrl), fetched with a
// HEAD request through the HTTP client or, with ProvUseCurl, through the curl program. Runs on the
// processor's main thread and blocks it until the request ends.
#include <string>

#include "platform/system_time.h"

// True when the clock was set. Only an https answer whose certificate verified is trusted; every change
// is logged with the old and the new time. Without the privilege to set the clock the attempt fails and
// the log says once that the clock is left to the system's time service.
bool ResetTimeFromKnownUrl(platform::SystemClock& clock);

// In curl's header output (one block per response when redirects are followed), the text of the first
// "Date: " line after the last status line; false when there is no status line or no Date line.
bool FinalResponseDate(const std::string& curlOutput, std::string& dateText);
