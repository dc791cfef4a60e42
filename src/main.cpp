// Kelvane: cuts parts out of camera clips without re-encoding.
#include <csignal>
#include <cstdio>

int main() {
  // A tool that ends early must not end us with it.
  std::signal(SIGPIPE, SIG_IGN);
  std::fputs("Kelvane 0.1.0: the window is not there yet; the core and its tests are built.\n", stderr);
  return 0;
}
