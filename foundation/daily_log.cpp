#include "foundation/daily_log.h"

#include <cstdio>
#include <cstring>

// Placeholder writer until the daily file exists: lines go to standard error.
void WriteLogLine(long requestId, const char* text) {
  std::fprintf(stderr, "%ld %s\n", requestId, text ? text : "");
}

void WriteLog(const std::string& text) { WriteLogLine(0, text.c_str()); }
void WriteLogText(const char* text) { WriteLogLine(0, text); }
void WriteLogStream(const std::ostringstream& stream) { WriteLogLine(0, stream.str().c_str()); }
void WriteLogId(long requestId, const std::string& text) { WriteLogLine(requestId, text.c_str()); }
void WriteLogStreamId(long requestId, const std::ostringstream& stream) {
  WriteLogLine(requestId, stream.str().c_str());
}
void LogWinError(const std::string& text, int errorCode) {
  const std::string line = text + " error " + std::to_string(errorCode) + ": " + std::strerror(errorCode);
  WriteLogLine(0, line.c_str());
}
