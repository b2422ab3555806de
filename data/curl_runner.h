#pragma once
// HTTP requests through the outside curl program, and the reading of the header file curl dumps (-D).
#include <string>

// Runs curl once: "\"<curl>\" <options> -o \"<out file>\" --stderr \"<err file>\" \"<url>\"" (no shell).
// True when curl ran, ended and wrote nothing to its error output; output then holds what it fetched.
// waitLimit 0 waits as long as commands are allowed to run (TAXEXEWAIT, else 120 s); above 0 it is
// waitLimit seconds (units of 60 ms would cut any real transfer short). On false errorText tells why (curl's own message when it reported an error).
// A URL that begins with "-" is refused (curl would take it for an option).
bool ExecuteCurl(const std::string& curlExe, const std::string& options, const std::string& url,
                 std::string* output, std::string* errorText, int waitLimit);
// The limit in seconds handed to the command runner for a wait limit: the limit itself above 0; else 0
// (the environment's limit for commands) while that is a limit, and 120 s where it would be none.
int CurlWaitSeconds(int waitLimit);

// Reads a header dump: the last "Date:" value, the last "RepeatPostAfter:" number and the status of the
// last "HTTP/" line (the final response after redirects). False with the reason when the file cannot be read.
bool ReadHttpHeaderData(const std::string& headerFile, std::string* date, int* retryAfter, int* status,
                        std::string* errorText);

// Fills an empty curl path: the curl program on PATH, else "curl" in the program folder. Logs a line
// when neither exists and leaves the path empty.
void DefaultCurlExePath(std::string& curlExePath);
