#pragma once
// Windows command lines split into argv the way the Windows C runtime splits them, so command lines built
// with Windows quoting reach the program with the same arguments. Nothing passes through a shell.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program name ends at the first blank or tab outside quotes, quotes are dropped and backslashes are
// plain characters in it. In the arguments: 2n backslashes before a quote give n backslashes and the quote
// opens or closes a quoted part; 2n+1 give n backslashes and a literal quote; backslashes elsewhere are
// literal; "" inside a quoted part is one literal quote.
std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine);

// The reverse: quotes an argument so that SplitWindowsCommandLine gives it back unchanged. With always set
// the argument is quoted even when it would need no quotes.
std::string QuoteWindowsArgument(std::string_view argument, bool always = false);

}  // namespace platform
