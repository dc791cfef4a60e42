/* Preloaded into the application by a test: libmpv refuses to start, as it
 * does on a machine where it cannot initialise. */
#include <mpv/client.h>

int mpv_initialize(mpv_handle *ctx) {
  (void)ctx;
  return MPV_ERROR_INVALID_PARAMETER;
}
