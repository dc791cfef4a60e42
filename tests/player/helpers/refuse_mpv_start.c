/* Preloaded into the application by a test: libmpv refuses to start, as it
 * does on a machine where it cannot initialise. Kept free of libmpv itself,
 * as every process the application starts loads it too. */
struct mpv_handle;

int mpv_initialize(struct mpv_handle *ctx) {
  (void)ctx;
  return -4; /* MPV_ERROR_INVALID_PARAMETER */
}
