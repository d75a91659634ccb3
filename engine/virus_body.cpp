#include "engine/virus_body.h"

#include <cstring>

#include "engine/pe_image.h"

namespace engine {

MarkerMatch FindVirusMarker(const EntryWindow& window) {
  // The marker test, the little-endian words at p and p + 1 xored giving
  // kMarkerXor, holds byte by byte: the four bytes of kMarkerXor among the
  // differences (xor) of neighbouring bytes. Every program met is tested, so
  // the differences are made in one pass and the first byte is looked for
  // with memchr, rather than two words loaded at each position. Positions
  // past kLastMarkerPosition would need bytes beyond the window; they never
  // match.
  constexpr uint32_t kDifferences = kLastMarkerPosition + 4;
  static_assert(kDifferences < kEntryWindowSize);
  uint8_t differences[kDifferences];
  for (uint32_t i = 0; i < kDifferences; ++i) {
    differences[i] = static_cast<uint8_t>(window[i] ^ window[i + 1]);
  }
  constexpr uint8_t kMarker[4] = {
      static_cast<uint8_t>(kMarkerXor), static_cast<uint8_t>(kMarkerXor >> 8),
      static_cast<uint8_t>(kMarkerXor >> 16), static_cast<uint8_t>(kMarkerXor >> 24)};
  for (uint32_t p = 0; p <= kLastMarkerPosition; ++p) {
    const void* first = std::memchr(differences + p, kMarker[0], kLastMarkerPosition + 1 - p);
    if (first == nullptr) break;
    p = static_cast<uint32_t>(static_cast<const uint8_t*>(first) - differences);
    if (std::memcmp(differences + p, kMarker, sizeof kMarker) != 0) continue;
    uint8_t key = window[p + body::kKey];
    uint8_t signature[kSignatureLength];
    for (uint32_t i = 0; i < kSignatureLength; ++i) {
      signature[i] = static_cast<uint8_t>(window[p + body::kSignature + i] ^ key);
    }
    if (std::memcmp(signature, kVirusSignature, kSignatureLength) == 0) return {p, key};
  }
  return {};
}

bool IsInfected(os::ByteSource& file) {
  PeImage view;
  if (!view.Open(file)) return false;
  EntryWindow window{};
  return view.ReadAt(view.EntryPointFileOffset(), window.data(), kEntryWindowSize) &&
         FindVirusMarker(window).Found();
}

}  // namespace engine
