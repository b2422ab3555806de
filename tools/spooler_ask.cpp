// Sends one binary request to a running processor and prints the answer: the client as a program.
//
//   spooler_ask [--host HOST[:PORT]] [--timeout S] [--name NAME] 100|101|102 [BODY | @FILE]
//
// 100 tests the connection; 101 submits the XML document in FILE (or given as BODY); 102 asks for the
// state of the document whose key is BODY. HOST defaults to 127.0.0.1:20104, the processor's port. The
// status goes to the first line, the answer text (converted from Windows-1253) after it; a mark answer
// is also shown field by field. The exit code is 0 for status 0, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "foundation/codepage.h"
#include "transmission/spooler_codec.h"
#include "transmission/spooler_request.h"

namespace {

int Usage() {
  std::cerr << "usage: spooler_ask [--host HOST[:PORT]] [--timeout S] [--name NAME] 100|101|102 [BODY | @FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1:20104", name = "dummy", body;
  int timeout = 30, type = 0;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--host" || arg == "--timeout" || arg == "--name") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--host") host = value;
      else if (arg == "--timeout") timeout = std::atoi(value.c_str());
      else name = value;
    } else {
      break;
    }
  }
  if (i >= argc) return Usage();
  type = std::atoi(argv[i++]);
  if (type != 100 && type != 101 && type != 102) return Usage();
  if (i < argc) {
    const std::string arg = argv[i];
    if (!arg.empty() && arg[0] == '@') {
      std::ifstream in(arg.substr(1), std::ios::binary);
      if (!in) {
        std::cerr << "cannot read " << arg.substr(1) << "\n";
        return 2;
      }
      body.assign(std::istreambuf_iterator<char>(in), {});
    } else {
      body = type == 102 ? Utf8ToCodePage(arg, kCpWindowsGreek) : arg;
    }
  }
  if (body.empty()) body = " ";  // an empty body would be read as a file name
  std::string answer(spooler::kMaxAnswerText, '\0');
  int length = static_cast<int>(answer.size());
  const int status = SpoolerRequest(0, 0, name, host, body.data(), static_cast<int>(body.size()), answer.data(),
                                    &length, timeout, type);
  std::cout << "status " << status << "\n";
  if (status < 0 && status != kSpoolNoAnswerWanted) return 1;
  if (length > 0 && length <= static_cast<int>(answer.size())) {
    answer.resize(static_cast<std::size_t>(length));
    std::cout << CodePageToUtf8(answer, kCpWindowsGreek) << "\n";
    const cOSTRELRET mark(answer.data(), length);
    if (!mark.Mark.empty()) {
      std::cout << "mark: " << mark.Mark << "\nqr url: " << mark.QrUrl << "\nuid: " << mark.Uid
                << "\nauth code: " << mark.AuthCode << "\n";
    }
  }
  return status == 0 ? 0 : 1;
}
