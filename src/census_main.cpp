// kelvane-census: the track census of the files named on its command line,
// one answer line per file ("video audio", or "-" when GStreamer can't
// tell), each written as soon as it is known. The application runs it as a
// child with a time limit, so a demuxer that crashes or hangs on a damaged
// file ends this process only.
#include "avcheck/avcheck.h"

#include <unistd.h>

#include <string>

namespace {

void write_line(const std::string& line) {
  std::string bytes = line + "\n";
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(1, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) write_line(avcheck::answer_line(avcheck::tracks_here(argv[i])));
  // Nothing is torn down: GStreamer keeps what it loaded until the end.
  ::_exit(0);
}
