// SPDX-License-Identifier: GPL-2.0-or-later
#include "ntfs/overlay_device.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// The library's flag macros clear bits with a signed complement.
#pragma GCC diagnostic ignored "-Wsign-conversion"

namespace ntfs_helper {

// Each block is fetched from krizclean once and then kept; later reads and writes use the copy.
// For a 200000-byte volume, block 3 starts at 196608 and is 3392 bytes long. Callers pass only
// indexes below the end, so size_ - start does not wrap.
Overlay::Block* Overlay::Load(uint64_t index) {
  auto it = blocks_.find(index);
  if (it != blocks_.end()) return &it->second;
  const uint64_t start = index * kBlock;
  const uint32_t length = static_cast<uint32_t>(std::min(kBlock, size_ - start));
  inside::ntfs::ReadRequest request{start, length};
  if (!channel_.Send(inside::ntfs::Type::Read, inside::ntfs::Encode(request))) return nullptr;
  std::optional<inside::ntfs::Message> answer = channel_.Receive();
  // A wrong type or a short answer yields nullptr and caches nothing, so the next access asks
  // again.
  if (!answer || answer->type != inside::ntfs::Type::Data || answer->body.size() != length) {
    return nullptr;
  }
  Block block;
  block.original = std::move(answer->body);
  // now starts as a copy of original; Changes compares the two.
  block.now = block.original;
  return &blocks_.emplace(index, std::move(block)).first->second;
}

int64_t Overlay::Read(uint64_t offset, void* buffer, uint64_t count) {
  // Reads at or past the end return 0, and count is clamped. For example, with size 1000, offset
  // 900 and count 500, 100 bytes are read.
  if (offset >= size_) return 0;
  count = std::min(count, size_ - offset);
  auto* out = static_cast<uint8_t*>(buffer);
  for (uint64_t done = 0; done < count;) {
    const uint64_t at = offset + done;
    Block* block = Load(at / kBlock);
    if (block == nullptr) {
      errno = EIO;
      return -1;
    }
    const uint64_t in = at % kBlock;
    // A piece never crosses its block's end, so each pass handles one block.
    const uint64_t piece = std::min(count - done, block->now.size() - in);
    std::memcpy(out + done, block->now.data() + in, piece);
    done += piece;
  }
  return static_cast<int64_t>(count);
}

int64_t Overlay::Write(uint64_t offset, const void* buffer, uint64_t count) {
  // Writes never lengthen the volume: one that reaches past the end is refused whole. The test is
  // written as a subtraction to avoid overflow.
  if (offset >= size_ || count > size_ - offset) {
    errno = ENOSPC;
    return -1;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  for (uint64_t done = 0; done < count;) {
    const uint64_t at = offset + done;
    Block* block = Load(at / kBlock);
    // A Load failing midway returns -1, but the blocks written before it keep their new bytes.
    if (block == nullptr) {
      errno = EIO;
      return -1;
    }
    const uint64_t into = at % kBlock;
    const uint64_t piece = std::min(count - done, block->now.size() - into);
    std::memcpy(block->now.data() + into, in + done, piece);
    done += piece;
  }
  return static_cast<int64_t>(count);
}

// blocks_ is ordered by index, so regions come out in ascending order. A run continues across
// block borders because next holds an absolute offset: changes at 65535 and 65536 form one region.
std::vector<inside::ntfs::Region> Overlay::Changes() const {
  std::vector<inside::ntfs::Region> regions;
  uint64_t next = UINT64_MAX;
  for (const auto& [index, block] : blocks_) {
    for (size_t i = 0; i < block.now.size(); ++i) {
      if (block.now[i] == block.original[i]) continue;
      const uint64_t at = index * kBlock + i;
      if (regions.empty() || at != next) regions.push_back({at, {}, {}});
      regions.back().before.push_back(block.original[i]);
      regions.back().after.push_back(block.now[i]);
      next = at + 1;
    }
  }
  return regions;
}

namespace {

// d_private is the Overlay that Device handed to ntfs_device_alloc.
Overlay& Of(struct ntfs_device* dev) { return *static_cast<Overlay*>(dev->d_private); }

// A second open without a close fails with EBUSY; each open resets the shared position to 0.
int Open(struct ntfs_device* dev, int flags) {
  if (NDevOpen(dev)) {
    errno = EBUSY;
    return -1;
  }
  // A read-only open marks the device, so WriteAt refuses with EROFS.
  if ((flags & O_ACCMODE) == O_RDONLY) NDevSetReadOnly(dev);
  NDevSetOpen(dev);
  Of(dev).position = 0;
  return 0;
}

int Close(struct ntfs_device* dev) {
  NDevClearOpen(dev);
  return 0;
}

// Any whence other than SEEK_CUR or SEEK_END uses base 0. For example, position 100 with SEEK_CUR
// and offset -150 gives EINVAL. A seek past the end is allowed, and a read there returns 0.
s64 Seek(struct ntfs_device* dev, s64 offset, int whence) {
  Overlay& o = Of(dev);
  s64 base = 0;
  if (whence == SEEK_CUR) base = static_cast<s64>(o.position);
  if (whence == SEEK_END) base = static_cast<s64>(o.size());
  if (offset < -base || (offset > 0 && base > INT64_MAX - offset)) {
    errno = EINVAL;
    return -1;
  }
  o.position = static_cast<uint64_t>(base + offset);
  return static_cast<s64>(o.position);
}

s64 ReadAt(struct ntfs_device* dev, void* buffer, s64 count, s64 offset) {
  if (count < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  return Of(dev).Read(static_cast<uint64_t>(offset), buffer, static_cast<uint64_t>(count));
}

s64 WriteAt(struct ntfs_device* dev, const void* buffer, s64 count, s64 offset) {
  if (NDevReadOnly(dev)) {
    errno = EROFS;
    return -1;
  }
  if (count < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  // The dirty flag is only bookkeeping for the library; Sync clears it without sending anything,
  // since nothing leaves the overlay.
  NDevSetDirty(dev);
  return Of(dev).Write(static_cast<uint64_t>(offset), buffer, static_cast<uint64_t>(count));
}

// The position advances only by the bytes actually read; an error or 0 leaves it unchanged.
s64 ReadOn(struct ntfs_device* dev, void* buffer, s64 count) {
  Overlay& o = Of(dev);
  const s64 got = ReadAt(dev, buffer, count, static_cast<s64>(o.position));
  if (got > 0) o.position += static_cast<uint64_t>(got);
  return got;
}

s64 WriteOn(struct ntfs_device* dev, const void* buffer, s64 count) {
  Overlay& o = Of(dev);
  const s64 put = WriteAt(dev, buffer, count, static_cast<s64>(o.position));
  if (put > 0) o.position += static_cast<uint64_t>(put);
  return put;
}

int Sync(struct ntfs_device* dev) {
  NDevClearDirty(dev);
  return 0;
}

// Reported as a regular file of the volume's size.
int Stat(struct ntfs_device* dev, struct stat* buf) {
  std::memset(buf, 0, sizeof *buf);
  buf->st_mode = S_IFREG | 0600;
  buf->st_size = static_cast<off_t>(Of(dev).size());
  return 0;
}

// No ioctl is supported.
int Ioctl(struct ntfs_device*, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

// Constant: the library asks for a pointer it never writes through.
const struct ntfs_device_operations kOperations = {Open,   Close,   Seek, ReadOn, WriteOn,
                                                   ReadAt, WriteAt, Sync, Stat,   Ioctl};

}  // namespace

struct ntfs_device* Overlay::Device(const char* name) {
  // this becomes d_private, which Of reads back, so the Overlay must outlive every device made
  // here.
  return ntfs_device_alloc(name, 0, const_cast<struct ntfs_device_operations*>(&kOperations), this);
}

}  // namespace ntfs_helper
