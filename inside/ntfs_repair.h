// Cleaning a file inside an NTFS volume, in place, as one transaction on the
// image (or a virtual disk's guest): the engine plans the file's repair on
// the bytes the scan read; the helper krizclean-ntfs carries it out with
// libntfs-3g on an overlay of the volume, reading the volume through us, and
// hands back every byte the library changed (the file's data, its MFT
// record, bitmaps, its directory's index, the log file); those regions are
// journaled beside the image, written, flushed and read back as for FAT, so
// that a killed run is undone by the next one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/repair_transaction.h"
#include "engine/restore_transaction.h"
#include "inside/fat_repair.h"
#include "inside/ntfs_protocol.h"
#include "os/byte_source.h"

namespace inside {

// A file on an NTFS volume as the walk met it.
struct NtfsMet {
  uint64_t mftNumber = 0;
  uint16_t sequence = 0;
  uint64_t size = 0;
};

class NtfsVolumeCleaner {
 public:
  // The volume's bytes are [volumeOffset, volumeOffset + volumeLength) of the
  // image that `home` says where it lies; `helper` is krizclean-ntfs's path.
  NtfsVolumeCleaner(ImageHome home, uint64_t volumeOffset, uint64_t volumeLength,
                    std::string helper, ImageRepairSettings settings)
      : home_(std::move(home)),
        volumeOffset_(volumeOffset),
        volumeLength_(volumeLength),
        helper_(std::move(helper)),
        settings_(settings) {}

  // Cleans the file `met`, whose bytes as scanned `bytes` reads. The helper
  // rechecks that it is that file (record, sequence number, size, bytes)
  // before anything is planned to change; nothing is written unless all of
  // it can be. With `keep`, the file's original is handed to it before the
  // first write (--backup): a file whose original could not be kept is not
  // cleaned.
  using KeepOriginal = std::function<bool(os::ByteSource& original)>;
  engine::RepairOutcome Clean(const NtfsMet& met, os::ByteSource& bytes,
                              const KeepOriginal& keep = {});

  // Puts `original` (a kept original, checked against its manifest line)
  // back into the file `met`, whose bytes `now` reads: only over its cleaned
  // form unless `force`, as one journaled change like a cleaning.
  engine::RestoreOutcome Restore(const NtfsMet& met, os::ByteSource& now, os::ByteSource& original,
                                 bool force);

 private:
  // Has the helper work out `change` (a Repair or a Restore of `repair`),
  // then journals, writes and verifies what it answers; with `keep`, `bytes`
  // is handed to it before the first write.
  template <typename Image, typename PutBack>
  engine::RepairOutcome Transact(Image& image, ntfs::Type change, const ntfs::Repair& repair,
                                 os::ByteSource& bytes, const KeepOriginal& keep,
                                 engine::Journal& journal, const PutBack& putBack);
  ImageHome home_;
  uint64_t volumeOffset_;
  uint64_t volumeLength_;
  std::string helper_;
  ImageRepairSettings settings_;
};

}  // namespace inside
