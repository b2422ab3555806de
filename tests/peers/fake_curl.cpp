// Stand-in for the curl program. Takes -o FILE, --stderr FILE and -D FILE like curl; the last argument
// is the URL, whose text after "fake://" picks the behaviour:
//   ok          writes "fetched <url>" and then every argument on a line of its own to the -o file
//   error       writes "curl: (6) Could not resolve host: x" to the --stderr file, exit code 6
//   progress    writes a progress line to the --stderr file, exit code 0
//   exit7       writes the body, nothing on the error file, exit code 7
//   hang        sleeps 30 seconds
//   console     writes to its own standard error (not the --stderr file)
//   any URL while QB_FAKE_CURL_OUTPUT names a file: that file's text becomes the -o output
//   headers     also writes a header dump (301 then 200) to the -D file
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, err, dump;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-o") out = args[i + 1];
    if (args[i] == "--stderr") err = args[i + 1];
    if (args[i] == "-D") dump = args[i + 1];
  }
  const std::string url = args.empty() ? std::string() : args.back();
  const std::string mode = url.compare(0, 7, "fake://") == 0 ? url.substr(7) : url;
  std::string body = "fetched " + url + "\n";
  for (const std::string& a : args) body += a + "\n";
  if (const char* canned = std::getenv("QB_FAKE_CURL_OUTPUT")) {
    if (FILE* f = std::fopen(canned, "rb")) {
      body.clear();
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) body.append(buf, n);
      std::fclose(f);
    }
  }
  if (mode == "hang") {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
  }
  if (mode == "error") {
    WriteFile(err, "curl: (6) Could not resolve host: x\n");
    return 6;
  }
  if (mode == "progress") {
    WriteFile(out, body);
    WriteFile(err, "  % Total    % Received % Xferd  Average Speed\n");
    return 0;
  }
  if (mode == "console") {
    std::fprintf(stderr, "console noise\n");
    WriteFile(out, body);
    return 0;
  }
  if (mode == "headers")
    WriteFile(dump, "HTTP/1.1 301 Moved\r\nLocation: /x\r\n\r\nHTTP/1.1 200 OK\r\nDate: Sat, 12 Dec 2026 09:00:00 GMT\r\n"
                    "RepeatPostAfter: 30\r\n\r\n");
  WriteFile(out, body);
  return mode == "exit7" ? 7 : 0;
}
