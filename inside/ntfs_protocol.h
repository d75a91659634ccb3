// What krizclean and its NTFS helper (krizclean-ntfs) say to each other over
// the socket between them. Each message is a type, a length and a body, all
// little-endian; the helper never touches a file itself: it asks krizclean
// for the volume's bytes (Read), and answers with what its cleaning would
// change (Result), which krizclean journals and writes as for any image.
//
//   krizclean -> helper   Hello    "KZNT", version, the volume's size
//                         Repair   the file as the scan met it, and its repair
//                         Restore  the same for a kept original put back: it
//                                  may lengthen the file (a Repair never does)
//   helper -> krizclean   Read     an offset and a length in the volume
//   krizclean -> helper   Data     the bytes there, or none when they cannot be read
//   helper -> krizclean   Result   cleaned (with the changed regions) or why not
//
// A helper that speaks another version answers Result Failed, saying so.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace inside::ntfs {

inline constexpr uint32_t kMagic = 0x544E5A4B;  // "KZNT"
inline constexpr uint32_t kVersion = 2;
// No message is larger: a Data answer of one read, or a Result's regions.
inline constexpr uint32_t kMaxBody = 256u << 20;
// The most one Read asks for.
inline constexpr uint32_t kMaxRead = 1u << 20;

enum class Type : uint32_t { Hello = 1, Repair = 2, Read = 3, Data = 4, Result = 5, Restore = 6 };

struct Message {
  Type type = Type::Hello;
  std::vector<uint8_t> body;
};

struct Hello {
  uint32_t version = kVersion;
  uint64_t volumeSize = 0;
};

struct Write {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// One file to clean (or, sent as Restore, to put its original back into):
// which file, by what the scan saw of it, and the bytes to write at the
// file's own offsets.
struct Repair {
  uint64_t mftNumber = 0;
  uint16_t sequence = 0;
  uint64_t size = 0;
  std::array<uint8_t, 32> sha256{};  // of the file's bytes as scanned
  std::vector<Write> writes;
  uint64_t newLength = 0;
};

struct ReadRequest {
  uint64_t offset = 0;
  uint32_t length = 0;
};

// One changed run of the volume's bytes, by the volume's offsets.
struct Region {
  uint64_t offset = 0;
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
};

struct Result {
  enum class Status : uint32_t {
    Cleaned = 0,  // `regions` is the whole change, verified on a fresh mount
    Refused = 1,  // the file or volume is not cleaned: `reason`; nothing to write
    Failed = 2,   // the helper could not do its work: `reason`
  };
  Status status = Status::Failed;
  std::string reason;
  std::vector<Region> regions;
};

std::vector<uint8_t> Encode(const Hello& hello);
std::vector<uint8_t> Encode(const Repair& repair);
std::vector<uint8_t> Encode(const ReadRequest& read);
std::vector<uint8_t> Encode(const Result& result);

// nullopt for a body that is not a whole message of its kind.
std::optional<Hello> DecodeHello(const std::vector<uint8_t>& body);
std::optional<Repair> DecodeRepair(const std::vector<uint8_t>& body);
std::optional<ReadRequest> DecodeRead(const std::vector<uint8_t>& body);
std::optional<Result> DecodeResult(const std::vector<uint8_t>& body);

// A message's eight-byte head: its type and its body's length.
std::array<uint8_t, 8> Head(Type type, uint32_t length);
// The type and length a head holds; nullopt for an unknown type or a body
// longer than kMaxBody.
std::optional<std::pair<Type, uint32_t>> ReadHead(const std::array<uint8_t, 8>& head);

}  // namespace inside::ntfs
