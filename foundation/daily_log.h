#pragma once
// Front-ends of the daily log. Every line goes to the day's file xlogYYYYMMDD.txt in the data folder
// (UTF-8, CR LF), appended under the exclusive lock of the file's first 8 bytes that every writer of
// every program takes, and is queued for the local log service while its port is above 0.
#include <chrono>
#include <functional>
#include <sstream>
#include <string>

#include "platform/window_messages.h"

void WriteLog(const std::string& text);
void WriteLogText(const char* text);
void WriteLogStream(const std::ostringstream& stream);
void WriteLogId(long requestId, const std::string& text);
void WriteLogStreamId(long requestId, const std::ostringstream& stream);
void LogWinError(const std::string& text, int errorCode);
// The core writer the front-ends share.
void WriteLogLine(long requestId, const char* text);
// Writes the line to the daily file only, never to the log service (the sender's own notices).
void WriteLogLocal(const std::string& text);
// Writes the line as WriteLog does, telling `before` first the daily file it goes to (empty without an
// environment), that file's size now and the line's text as written, without its time prefix: a caller
// can note, where a kill cannot lose it, that the line may follow in that file from that size on.
void WriteLogNoting(const std::string& text,
                    const std::function<void(const std::string& file, long long size, const std::string& written)>& before);

// Reports a failure of the log itself to the system log (syslog, under the program's name).
void WriteEventLog(const std::string& text);

// The writer of one line.
class cTEXTLOG {
 public:
  // Fixes the letter, today's file name in folder and the prefix for now.
  void Init(const std::string& folder, long requestId, char letter);
  // Appends prefix, text and CR LF to the file; false when the line could not be written (reported
  // through WriteEventLog).
  bool Write(const std::string& text) const;

  char Letter = '?';
  std::string FileName;
  std::string Prefix;
};

// A cTEXTLOG for one line of this process, in the environment's data folder.
class cLOGGER : public cTEXTLOG {
 public:
  cLOGGER(long requestId, char letter);
  // Queues prefix and text for the log service when its port is above 0.
  void NodeJsLog(const std::string& text) const;
};

// Replaces every CR, LF and tab by a blank, so one call gives one line, and writes each byte that is no
// part of UTF-8 text as \xNN.
std::string CleanLogText(const char* text);

// The program letter that a program file name gives (ostrel M, quillon N, brindle X, ...).
char ProgramLetterFor(const std::string& fileName);
// This process's letter, worked out once from the executable's name.
char ProgramLetter();

// The program's main window: a logged text that reports an access violation posts WM_APP+3 (wParam 17,
// lParam 0) to it. Programs without a window leave it empty.
void SetLogMainWindow(const platform::WindowHandle& window);

// Seams: the clock the prefix and the file's date come from, and the receiver of event-log texts.
using LogClock = std::function<std::chrono::system_clock::time_point()>;
void SetLogClock(LogClock clock);  // empty restores the system clock
void SetEventLogHook(std::function<void(const std::string&)> hook);  // empty restores syslog
