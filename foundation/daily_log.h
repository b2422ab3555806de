#pragma once
// Front-ends of the daily log. Every line goes to the day's file in the data folder.
#include <sstream>
#include <string>

void WriteLog(const std::string& text);
void WriteLogText(const char* text);
void WriteLogStream(const std::ostringstream& stream);
void WriteLogId(long requestId, const std::string& text);
void WriteLogStreamId(long requestId, const std::ostringstream& stream);
void LogWinError(const std::string& text, int errorCode);
// The core writer the front-ends share.
void WriteLogLine(long requestId, const char* text);
