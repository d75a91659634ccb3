// SPDX-License-Identifier: GPL-2.0-or-later
// The volume as libntfs-3g sees it: a device of our own whose reads ask
// krizclean for the volume's bytes and whose writes are kept here, block by
// block beside the bytes they replace. Nothing reaches the volume: what the
// library wrote is handed back as regions (old and new bytes), which
// krizclean journals and writes as one transaction. A second mount of the
// same overlay sees the library's writes, for the verification.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "inside/ntfs_protocol.h"
#include "ntfs/channel.h"
#include "ntfs/library.h"

namespace ntfs_helper {

class Overlay {
 public:
  Overlay(Channel& channel, uint64_t size) : channel_(channel), size_(size) {}

  // Reads and writes by the volume's offsets; short at its end. -1 (errno
  // EIO) when krizclean cannot read the bytes.
  int64_t Read(uint64_t offset, void* buffer, uint64_t count);
  int64_t Write(uint64_t offset, const void* buffer, uint64_t count);
  uint64_t size() const { return size_; }
  // Every byte written that differs from the volume's, in runs.
  std::vector<inside::ntfs::Region> Changes() const;
  // How many bytes the overlay holds; the library's writes are kept whole.
  uint64_t held() const { return blocks_.size() * kBlock; }

  // A library device over this overlay, named `name`; freed by
  // ntfs_device_free after the volume is unmounted.
  struct ntfs_device* Device(const char* name);

  uint64_t position = 0;  // for the library's seek and read

 private:
  static constexpr uint64_t kBlock = 64 * 1024;
  struct Block {
    std::vector<uint8_t> original;
    std::vector<uint8_t> now;
  };
  Block* Load(uint64_t index);
  Channel& channel_;
  uint64_t size_;
  std::map<uint64_t, Block> blocks_;
};

}  // namespace ntfs_helper
