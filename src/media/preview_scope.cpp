/*
 * Keeps one process-wide set of canonical paths behind a mutex. allow_preview resolves and checks
 * a path before inserting it; preview_admitted compares the exact string, so a link or relative
 * spelling of an admitted file answers false.
 */
#include "media/preview_scope.h"

#include "base/files.h"
#include "base/text.h"
#include "media/texts.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

namespace media {

namespace {

// The admitted canonical paths: only ever added to, read by the asset
// server's thread.
struct Scope {
  std::mutex lock;
  std::set<std::string, std::less<>> admitted;
};

Scope& scope() {
  static Scope s;
  return s;
}

Failure refused(const std::string& path, std::string_view reason) {
  return fail(fmt::format(fmt::runtime(texts::cannot_preview), text::utf8_lossy(path), reason));
}

}  // namespace

Result<void> allow_preview(const std::string& path) {
  // Given a null buffer, realpath allocates its result with malloc, hence std::free as the
  // deleter.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return refused(path, files::system_text(errno));
  const std::string canonical = resolved.get();
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return refused(path, files::system_text(errno));
  if (!S_ISREG(st.st_mode)) return refused(path, texts::not_a_regular_file);
  // Taken only after the file system calls, so a slow disk does not hold up preview_admitted.
  std::lock_guard<std::mutex> hold(scope().lock);
  scope().admitted.insert(canonical);
  return ok();
}

bool preview_admitted(const std::string& canonical_path) {
  std::lock_guard<std::mutex> hold(scope().lock);
  return scope().admitted.count(canonical_path) > 0;
}

}  // namespace media
