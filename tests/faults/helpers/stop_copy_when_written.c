/* Preloaded into the programs a fault test's export starts. The ffmpeg that
 * writes a part (the one asked for its progress) stops itself right after
 * its first write into the part, and goes on only when the test lets it:
 * the test finds it with the part begun and the copy not over, however busy
 * the machine is, and puts its fault in before the copy can end. Every
 * other program runs on untouched. Plain C with no sanitizer: it is loaded
 * into Debian's own programs. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int holding;

static int is_part_copy(const char *args, size_t size) {
  const char *first = args;
  const char *slash = strrchr(first, '/');
  if (strcmp(slash ? slash + 1 : first, "ffmpeg") != 0) return 0;
  for (size_t at = 0; at < size; at += strlen(args + at) + 1)
    if (strcmp(args + at, "-progress") == 0) return 1;
  return 0;
}

__attribute__((constructor)) static void find_part_copy(void) {
  static char args[65536];
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t size = 0;
  for (ssize_t n; size < sizeof args - 1 && (n = read(fd, args + size, sizeof args - 1 - size)) > 0;) size += (size_t)n;
  close(fd);
  args[size] = '\0';
  holding = size > 0 && is_part_copy(args, size);
}

/* ffmpeg writes the part through write(2); its progress and messages go to
 * pipes, which are left alone. The system call itself is made here, so
 * nothing else needs looking up. */
ssize_t write(int fd, const void *buf, size_t count) {
  ssize_t n = syscall(SYS_write, fd, buf, count);
  struct stat st;
  if (n > 0 && __atomic_load_n(&holding, __ATOMIC_RELAXED) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      __atomic_exchange_n(&holding, 0, __ATOMIC_RELAXED))
    raise(SIGSTOP);
  return n;
}
