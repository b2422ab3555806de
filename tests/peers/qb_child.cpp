// A child program for process tests. Arguments are steps done in order:
//   out:N     write N bytes ("0123456789" repeated) to standard output
//   say:TEXT  write TEXT and a line end to standard output
//   err:TEXT  write TEXT and a line end to standard error
//   sleep:MS  sleep MS milliseconds
//   exit:N    exit with code N
//   args      write each argument after this one on a line of its own, between [ and ]
//   cwd       write the working folder
//   touch:P   create the file P
//   fds       write the number of each open descriptor above 2, one a line
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto colon = a.find(':');
    const std::string op = a.substr(0, colon);
    const std::string val = colon == std::string::npos ? "" : a.substr(colon + 1);
    if (op == "out") {
      const long n = std::atol(val.c_str());
      std::string s;
      for (long k = 0; k < n; ++k) s += static_cast<char>('0' + k % 10);
      std::fwrite(s.data(), 1, s.size(), stdout);
      std::fflush(stdout);
    } else if (op == "say") {
      std::printf("%s\n", val.c_str());
      std::fflush(stdout);
    } else if (op == "err") {
      std::fprintf(stderr, "%s\n", val.c_str());
      std::fflush(stderr);
    } else if (op == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(val.c_str())));
    } else if (op == "exit") {
      return std::atoi(val.c_str());
    } else if (op == "args") {
      for (int k = i + 1; k < argc; ++k) std::printf("[%s]\n", argv[k]);
      std::fflush(stdout);
      return 0;
    } else if (op == "cwd") {
      char buf[4096];
      if (getcwd(buf, sizeof buf)) std::printf("%s\n", buf);
      std::fflush(stdout);
    } else if (op == "fds") {
      for (int fd = 3; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) std::printf("%d\n", fd);
      }
      std::fflush(stdout);
    } else if (op == "touch") {
      if (FILE* f = std::fopen(val.c_str(), "w")) std::fclose(f);
    }
  }
  return 0;
}
