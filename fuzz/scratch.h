// What every fuzz target shares: a scratch folder of its own for the files
// the readers under test open by name, and the input as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzing {

// A fresh folder under /dev/shm (else $TMPDIR, else /tmp), removed when
// the process ends.
const std::string& scratch_dir();
// The path of `name` inside the scratch folder.
std::string scratch_path(std::string_view name);
// Writes `bytes` to `name` in the scratch folder (replacing the last
// input's file) and answers its path. Aborts when the system refuses:
// a harness that can't write its file would fuzz nothing.
std::string write_scratch(std::string_view name, std::string_view bytes);
// Removes `name` from the scratch folder if it is there.
void remove_scratch(std::string_view name);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A finding the sanitizers can't see (an answer that contradicts itself):
// prints why and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void broken(std::string_view why);

}  // namespace fuzzing
