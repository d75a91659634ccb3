#include "scan/object_snapshot.h"

#include <algorithm>
#include <cstring>

namespace scan {

void ObjectSnapshot::Store(std::string_view objectPath) {
  // Only the words that hold the path and its terminator are written: what
  // lies past the terminator is never read as text. Called for every file,
  // so it costs what the path is long, not the whole buffer.
  const size_t length = std::min(objectPath.size(), kMaxPathLength);
  const size_t used = length / 4 + 1;
  std::array<uint32_t, kWords> words;
  words[used - 1] = 0;
  std::memcpy(words.data(), objectPath.data(), length);
  uint32_t sequence = sequence_.load(std::memory_order_relaxed);
  sequence_.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (size_t i = 0; i < used; ++i) words_[i].store(words[i], std::memory_order_relaxed);
  sequence_.store(sequence + 2, std::memory_order_release);
}

std::string ObjectSnapshot::Read() const {
  std::array<uint32_t, kWords> words{};
  for (;;) {
    uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before % 2 != 0) continue;
    for (size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == before) break;
  }
  char text[kWords * 4 + 1] = {};
  std::memcpy(text, words.data(), kWords * 4);
  text[kPathBufferSize - 1] = '\0';
  return std::string(text);
}

}  // namespace scan
