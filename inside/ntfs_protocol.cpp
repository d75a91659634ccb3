/*
 * Turns each protocol message into its little-endian body and back, and builds and parses the
 * eight-byte head that goes before every body. Out appends fields to one growing vector, which
 * each Encode takes once at the end. In walks a body with a cursor and fails any read that would
 * pass its end. Each Decode reads fields in exactly the order its Encode writes them, and accepts
 * a body only once every byte is used, so the two must change together. Repeated items are
 * counted, and the count is checked with Fits before any vector is sized by it.
 */
#include "inside/ntfs_protocol.h"

#include <utility>

namespace inside::ntfs {
namespace {

// Numbers go low byte first: U16(0x1234) appends 0x34, then 0x12.
class Out {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) { Le(v, 2); }
  void U32(uint32_t v) { Le(v, 4); }
  void U64(uint64_t v) { Le(v, 8); }
  // The 32-bit length prefix is how In::Bytes finds where the run ends; an empty vector encodes as
  // four zero bytes.
  void Bytes(const std::vector<uint8_t>& b) {
    U32(static_cast<uint32_t>(b.size()));
    bytes_.insert(bytes_.end(), b.begin(), b.end());
  }
  // The string's characters as bytes, with no terminator, framed the same way as Bytes.
  void Text(const std::string& s) { Bytes(std::vector<uint8_t>(s.begin(), s.end())); }
  // Moves the buffer out, so one Out serves one message.
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  void Le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> bytes_;
};

// Reads a body; every read is checked against what is left, and a body with
// bytes left over is no message either.
class In {
 public:
  // Holds a reference to `body`, so the body must outlive the In built on it.
  explicit In(const std::vector<uint8_t>& body) : body_(body) {}
  bool U16(uint16_t& v) { return Le(v, 2); }
  bool U32(uint32_t& v) { return Le(v, 4); }
  bool U64(uint64_t& v) { return Le(v, 8); }
  // A prefix larger than what is left fails: a prefix of 10 with 6 bytes left reads nothing.
  bool Bytes(std::vector<uint8_t>& out) {
    uint32_t n = 0;
    if (!U32(n) || n > body_.size() - at_) return false;
    out.assign(body_.begin() + static_cast<std::ptrdiff_t>(at_),
               body_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return true;
  }
  bool Text(std::string& out) {
    std::vector<uint8_t> b;
    if (!Bytes(b)) return false;
    out.assign(b.begin(), b.end());
    return true;
  }
  // Copies exactly `n` bytes with no length prefix, as for the 32-byte hash.
  bool Fixed(uint8_t* out, size_t n) {
    if (n > body_.size() - at_) return false;
    for (size_t i = 0; i < n; ++i) out[i] = body_[at_ + i];
    at_ += n;
    return true;
  }
  // At most `count` more items of at least `each` bytes can follow.
  bool Fits(uint32_t count, size_t each) const { return count <= (body_.size() - at_) / each; }
  // Leftover bytes make the whole body invalid.
  bool Done() const { return at_ == body_.size(); }

 private:
  template <typename T>
  bool Le(T& v, size_t n) {
    // Checks are written as `body_.size() - at_`, which cannot wrap, because `at_` only advances
    // after such a check and so never passes the end.
    if (n > body_.size() - at_) return false;
    uint64_t x = 0;
    for (size_t i = 0; i < n; ++i) x |= uint64_t{body_[at_ + i]} << (8 * i);
    v = static_cast<T>(x);
    at_ += n;
    return true;
  }
  const std::vector<uint8_t>& body_;
  size_t at_ = 0;
};

}  // namespace

// Sixteen bytes: magic, version, volume size.
std::vector<uint8_t> Encode(const Hello& hello) {
  Out out;
  out.U32(kMagic);
  out.U32(hello.version);
  out.U64(hello.volumeSize);
  return out.Take();
}

// Written in the order DecodeRepair reads it, with newLength before the writes. The fixed part is
// 8+2+8+32+8+4 = 62 bytes, then each write is an offset and a prefixed run.
std::vector<uint8_t> Encode(const Repair& repair) {
  Out out;
  out.U64(repair.mftNumber);
  out.U16(repair.sequence);
  out.U64(repair.size);
  for (uint8_t b : repair.sha256) out.U8(b);
  out.U64(repair.newLength);
  out.U32(static_cast<uint32_t>(repair.writes.size()));
  for (const Write& w : repair.writes) {
    out.U64(w.offset);
    out.Bytes(w.bytes);
  }
  return out.Take();
}

std::vector<uint8_t> Encode(const ReadRequest& read) {
  Out out;
  out.U64(read.offset);
  out.U32(read.length);
  return out.Take();
}

std::vector<uint8_t> Encode(const Result& result) {
  Out out;
  out.U32(static_cast<uint32_t>(result.status));
  out.Text(result.reason);
  out.U32(static_cast<uint32_t>(result.regions.size()));
  for (const Region& r : result.regions) {
    out.U64(r.offset);
    out.Bytes(r.before);
    out.Bytes(r.after);
  }
  return out.Take();
}

// The magic must match, but the version is only read here; its check is left to the receiver.
std::optional<Hello> DecodeHello(const std::vector<uint8_t>& body) {
  In in(body);
  uint32_t magic = 0;
  Hello hello;
  if (!in.U32(magic) || magic != kMagic || !in.U32(hello.version) || !in.U64(hello.volumeSize) ||
      !in.Done()) {
    return std::nullopt;
  }
  return hello;
}

// Each Write takes at least 12 bytes (an 8-byte offset and a 4-byte prefix). A count of 0xFFFFFFFF
// with 120 bytes left fails, since 120/12 = 10, before resize could allocate.
std::optional<Repair> DecodeRepair(const std::vector<uint8_t>& body) {
  In in(body);
  Repair repair;
  uint32_t count = 0;
  if (!in.U64(repair.mftNumber) || !in.U16(repair.sequence) || !in.U64(repair.size) ||
      !in.Fixed(repair.sha256.data(), repair.sha256.size()) || !in.U64(repair.newLength) ||
      !in.U32(count) || !in.Fits(count, 12)) {
    return std::nullopt;
  }
  repair.writes.resize(count);
  for (Write& w : repair.writes) {
    if (!in.U64(w.offset) || !in.Bytes(w.bytes)) return std::nullopt;
  }
  if (!in.Done()) return std::nullopt;
  return repair;
}

std::optional<ReadRequest> DecodeRead(const std::vector<uint8_t>& body) {
  In in(body);
  ReadRequest read;
  if (!in.U64(read.offset) || !in.U32(read.length) || !in.Done()) return std::nullopt;
  return read;
}

std::optional<Result> DecodeResult(const std::vector<uint8_t>& body) {
  In in(body);
  Result result;
  uint32_t status = 0;
  uint32_t count = 0;
  // A status above 2 is refused before the cast, so Status holds only 0, 1 or 2. Each region needs
  // at least 16 bytes: an offset and two prefixes.
  if (!in.U32(status) || status > 2 || !in.Text(result.reason) || !in.U32(count) ||
      !in.Fits(count, 16)) {
    return std::nullopt;
  }
  result.status = static_cast<Result::Status>(status);
  result.regions.resize(count);
  for (Region& r : result.regions) {
    if (!in.U64(r.offset) || !in.Bytes(r.before) || !in.Bytes(r.after) ||
        r.before.size() != r.after.size() || r.before.empty()) {
      return std::nullopt;
    }
  }
  if (!in.Done()) return std::nullopt;
  return result;
}

// Bytes 0–3 hold the type and bytes 4–7 the length, both low byte first: Head(Type::Read, 12) is
// 03 00 00 00 0C 00 00 00.
std::array<uint8_t, 8> Head(Type type, uint32_t length) {
  std::array<uint8_t, 8> head{};
  const uint32_t t = static_cast<uint32_t>(type);
  for (int i = 0; i < 4; ++i) {
    head[static_cast<size_t>(i)] = static_cast<uint8_t>(t >> (8 * i));
    head[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(length >> (8 * i));
  }
  return head;
}

std::optional<std::pair<Type, uint32_t>> ReadHead(const std::array<uint8_t, 8>& head) {
  uint32_t t = 0;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    t |= uint32_t{head[static_cast<size_t>(i)]} << (8 * i);
    length |= uint32_t{head[static_cast<size_t>(4 + i)]} << (8 * i);
  }
  // Only types 1 to 6 pass, and the length cap lets a receiver size its body buffer straight from
  // the head.
  if (t < 1 || t > 6 || length > kMaxBody) return std::nullopt;
  return std::make_pair(static_cast<Type>(t), length);
}

}  // namespace inside::ntfs
