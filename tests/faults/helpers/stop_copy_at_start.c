/* Preloaded into the programs a fault test's export starts. The ffmpeg that
 * writes a part (the one asked for its progress) stops itself as it starts,
 * before it has read or written anything, so the test finds it however busy
 * the machine is and then lets it run a slice at a time. Every other program
 * runs on untouched. Plain C with no sanitizer: it is loaded into Debian's
 * own programs. */
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

static int is_part_copy(const char *args, size_t size) {
  const char *first = args;
  const char *slash = strrchr(first, '/');
  if (strcmp(slash ? slash + 1 : first, "ffmpeg") != 0) return 0;
  for (size_t at = 0; at < size; at += strlen(args + at) + 1)
    if (strcmp(args + at, "-progress") == 0) return 1;
  return 0;
}

__attribute__((constructor)) static void stop_if_part_copy(void) {
  static char args[65536];
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t size = 0;
  for (ssize_t n; size < sizeof args - 1 && (n = read(fd, args + size, sizeof args - 1 - size)) > 0;) size += (size_t)n;
  close(fd);
  args[size] = '\0';
  if (size > 0 && is_part_copy(args, size)) raise(SIGSTOP);
}
