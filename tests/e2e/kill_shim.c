/* Preloaded into the boot application by the fault runs: kills the process (SIGKILL, no
 * clean-up) at a chosen point of a file write.
 *   BOOTLAYER_KILL_AFTER_RENAME=NAME:N right after the N-th rename whose target's file name is NAME
 *   BOOTLAYER_KILL_ON_WRITE=NAME:N     right after the N-th write (write/pwrite) into a file
 *                                      whose name is NAME
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static void Die(void) {
  static const char msg[] = "kill_shim: SIGKILL\n";
  ssize_t ignored = syscall(SYS_write, 2, msg, sizeof msg - 1);
  (void)ignored;
  kill(getpid(), SIGKILL);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*) = NULL;
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  int rc = real(from, to);
  const char* rule = getenv("BOOTLAYER_KILL_AFTER_RENAME");
  const char* colon = rule ? strrchr(rule, ':') : NULL;
  if (rc != 0 || !colon) return rc;
  size_t len = (size_t)(colon - rule);
  const char* base = BaseName(to);
  static long count = 0;
  if (strlen(base) == len && strncmp(base, rule, len) == 0 && ++count == atol(colon + 1)) Die();
  return rc;
}

static void CountWrite(int fd) {
  const char* rule = getenv("BOOTLAYER_KILL_ON_WRITE");
  if (!rule) return;
  const char* colon = strrchr(rule, ':');
  if (!colon) return;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = 0;
  size_t len = (size_t)(colon - rule);
  const char* base = BaseName(path);
  if (strlen(base) != len || strncmp(base, rule, len) != 0) return;
  static long count = 0;
  if (++count == atol(colon + 1)) Die();
}

ssize_t write(int fd, const void* buf, size_t size) {
  static ssize_t (*real)(int, const void*, size_t) = NULL;
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  ssize_t rc = real(fd, buf, size);
  if (rc > 0) CountWrite(fd);
  return rc;
}

ssize_t pwrite64(int fd, const void* buf, size_t size, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t) = NULL;
  if (!real) real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  ssize_t rc = real(fd, buf, size, offset);
  if (rc > 0) CountWrite(fd);
  return rc;
}

ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t) = NULL;
  if (!real) real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  ssize_t rc = real(fd, buf, size, offset);
  if (rc > 0) CountWrite(fd);
  return rc;
}
