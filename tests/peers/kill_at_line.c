/* Preloaded into a program a test wants killed at an exact point: the first write() whose bytes hold the
 * text QB_KILL_AT_TEXT ends the process with SIGKILL, before the write when QB_KILL_AT_WHEN is "before",
 * after it otherwise; with QB_KILL_AT_CALL "pwrite", the first such pwrite() (a note written in place)
 * does. Only in the program whose short name is QB_KILL_AT_PROGRAM (its children, which
 * inherit the preload, go on as they are). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);

static int Armed(const char* call, const void* buf, size_t count) {
  const char* text = getenv("QB_KILL_AT_TEXT");
  const char* program = getenv("QB_KILL_AT_PROGRAM");
  const char* armedCall = getenv("QB_KILL_AT_CALL");
  if (!text || !*text || !program || strcmp(program, program_invocation_short_name) != 0) return 0;
  if (strcmp(armedCall && *armedCall ? armedCall : "write", call) != 0) return 0;
  return memmem(buf, count, text, strlen(text)) != NULL;
}

static ssize_t PwriteVia(const char* name, int fd, const void* buf, size_t count, off_t offset) {
  pwrite_fn next = (pwrite_fn)dlsym(RTLD_NEXT, name);
  if (!Armed("pwrite", buf, count)) return next(fd, buf, count, offset);
  const char* when = getenv("QB_KILL_AT_WHEN");
  if (when && strcmp(when, "before") == 0) kill(getpid(), SIGKILL);
  const ssize_t written = next(fd, buf, count, offset);
  kill(getpid(), SIGKILL);
  return written;
}

/* A program built with 64-bit file offsets calls the second name; on 64-bit machines both are one. */
ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  return PwriteVia("pwrite", fd, buf, count, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  return PwriteVia("pwrite64", fd, buf, count, offset);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static write_fn next = NULL;
  if (!next) next = (write_fn)dlsym(RTLD_NEXT, "write");
  if (!Armed("write", buf, count)) return next(fd, buf, count);
  const char* when = getenv("QB_KILL_AT_WHEN");
  if (when && strcmp(when, "before") == 0) kill(getpid(), SIGKILL);
  const ssize_t written = next(fd, buf, count);
  kill(getpid(), SIGKILL);
  return written;
}
