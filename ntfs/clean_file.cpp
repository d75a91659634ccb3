// SPDX-License-Identifier: GPL-2.0-or-later
#include "ntfs/clean_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "scan/sha256.h"

namespace ntfs_helper {
namespace {

using inside::ntfs::Repair;
using inside::ntfs::Result;

// A file larger than this is not held in memory to be checked and verified.
constexpr uint64_t kMaxFile = 256ull << 20;

// Refused is answered where the file is not the one the scan met or is of a kind not cleaned here;
// Failed where a read, a write or the verification did not succeed. Both carry no regions.
Result Refuse(std::string why) { return {Result::Status::Refused, std::move(why), {}}; }
Result Fail(std::string why) { return {Result::Status::Failed, std::move(why), {}}; }

// Read at once, before any later call can change errno.
std::string Errno() { return std::strerror(errno); }

// Deleters for the library's handles, so that every early return in CleanFile closes the
// attribute, then the inode, then unmounts, in the reverse order they were opened; FALSE means the
// unmount is not forced.
struct Unmount {
  void operator()(ntfs_volume* vol) const { ntfs_umount(vol, FALSE); }
};
struct InodeCloser {
  void operator()(ntfs_inode* ni) const { ntfs_inode_close(ni); }
};
struct AttrCloser {
  void operator()(ntfs_attr* na) const { ntfs_attr_close(na); }
};
using Volume = std::unique_ptr<ntfs_volume, Unmount>;
using Inode = std::unique_ptr<ntfs_inode, InodeCloser>;
using Attr = std::unique_ptr<ntfs_attr, AttrCloser>;

// Mounts the overlay; on failure the device is freed and `why` says why.
Volume Mount(Overlay& overlay, bool readOnly, std::string& why) {
  // Each mount takes a fresh device over the same overlay, so a second mount sees what the first
  // one wrote.
  struct ntfs_device* dev = overlay.Device("volume");
  if (dev == nullptr) {
    why = "out of memory";
    return nullptr;
  }
  // Cleared so that the errno read below is the mount's own.
  errno = 0;
  ntfs_volume* vol = ntfs_device_mount(dev, readOnly ? NTFS_MNT_RDONLY : NTFS_MNT_NONE);
  if (vol == nullptr) {
    // Saved before ntfs_device_free, which may change errno.
    const int error = errno;
    ntfs_device_free(dev);
    if (error == EPERM) {
      why =
          "the volume was not shut down cleanly, or is hibernated: start its system and shut "
          "it down, then clean it";
    } else if (error == EIO) {
      why = "its NTFS file system cannot be read: damaged, or cut short";
    } else {
      why = "its NTFS file system cannot be opened: " + std::string(std::strerror(error));
    }
    return nullptr;
  }
  return Volume(vol);
}

// NT 4 wrote version 1.2, Windows 2000 3.0, XP and later 3.1.
bool VersionAccepted(const ntfs_volume* vol) {
  // For example, 3.1 and 1.2 pass, while 3.2 and 2.0 are refused.
  return (vol->major_ver == 1 && vol->minor_ver == 2) ||
         (vol->major_ver == 3 && vol->minor_ver <= 1);
}

// Names other than a DOS short name: each is a link to the file.
int LongNames(ntfs_inode* ni) {
  // -1 tells the caller that no search context could be had; errno then says why.
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (ctx == nullptr) return -1;
  int names = 0;
  // Each lookup moves ctx to the record's next $FILE_NAME attribute and returns nonzero after the
  // last one. A non-resident value, or one too short for the header, is skipped unread.
  while (ntfs_attr_lookup(AT_FILE_NAME, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0) {
    const ATTR_RECORD* a = ctx->attr;
    if (a->non_resident != 0) continue;
    const uint32_t length = le32_to_cpu(a->value_length);
    const uint16_t at = le16_to_cpu(a->value_offset);
    if (length < sizeof(FILE_NAME_ATTR)) continue;
    const auto* fn =
        reinterpret_cast<const FILE_NAME_ATTR*>(reinterpret_cast<const uint8_t*>(a) + at);
    // A long name with its 8.3 DOS alias counts 1 (for example "Program Files" and "PROGRA~1"),
    // and so does a single name of type WIN32_AND_DOS; two hard links count 2.
    if (fn->file_name_type != FILE_NAME_DOS) ++names;
  }
  ntfs_attr_put_search_ctx(ctx);
  return names;
}

// Why the file's unnamed data cannot be cleaned here; empty when it can.
std::string DataRefusal(const ntfs_inode* ni, const ntfs_attr* na) {
  // The file's own flags and its data attribute's flags are each enough to refuse. Encrypted is
  // tested first, then compressed, then sparse, so a file with several of them gets the first
  // message.
  const uint32_t fileFlags = le32_to_cpu(ni->flags);
  const uint16_t dataFlags = le16_to_cpu(na->data_flags);
  if ((fileFlags & le32_to_cpu(FILE_ATTR_ENCRYPTED)) != 0 ||
      (dataFlags & le16_to_cpu(ATTR_IS_ENCRYPTED)) != 0) {
    return "an encrypted file on NTFS is only scanned";
  }
  if ((fileFlags & le32_to_cpu(FILE_ATTR_COMPRESSED)) != 0 ||
      (dataFlags & le16_to_cpu(ATTR_COMPRESSION_MASK)) != 0) {
    return "a compressed file on NTFS is only scanned";
  }
  if ((fileFlags & le32_to_cpu(FILE_ATTR_SPARSE_FILE)) != 0 ||
      (dataFlags & le16_to_cpu(ATTR_IS_SPARSE)) != 0) {
    return "a sparse file on NTFS is only scanned";
  }
  return std::string();
}

// Compared with the digest the scan recorded: any byte changed since the scan refuses the clean.
std::array<uint8_t, 32> Digest(const std::vector<uint8_t>& bytes) {
  scan::Sha256 sha;
  sha.Add(bytes.data(), bytes.size());
  return sha.Finish();
}

// Opens the file of `repair` on `vol`, as the scan met it; null with `why`.
Inode OpenMet(ntfs_volume* vol, const Repair& repair, std::string& why) {
  // The record count is the MFT's initialized size shifted by the record-size bits. With 1024-byte
  // records (10 bits) and 1 MiB initialized, numbers 0 to 1023 pass.
  if (repair.mftNumber >=
      static_cast<uint64_t>(vol->mft_na->initialized_size >> vol->mft_record_size_bits)) {
    why = "its MFT record lies outside the MFT";
    return nullptr;
  }
  // Opened with sequence 0. The record's own sequence number is compared below, so a reused record
  // gets its own message.
  Inode ni(ntfs_inode_open(vol, MK_MREF(repair.mftNumber, 0)));
  if (!ni) {
    why = "its MFT record cannot be read: " + Errno();
    return nullptr;
  }
  const uint16_t flags = le16_to_cpu(ni->mrec->flags);
  if ((flags & le16_to_cpu(MFT_RECORD_IN_USE)) == 0 ||
      le16_to_cpu(ni->mrec->sequence_number) != repair.sequence) {
    why = "its MFT record holds another file since it was scanned; left alone";
    return nullptr;
  }
  if ((flags & le16_to_cpu(MFT_RECORD_IS_DIRECTORY)) != 0) {
    why = "its MFT record holds a directory";
    return nullptr;
  }
  return ni;
}

}  // namespace

// Checks the repair's bounds before anything is mounted. It then mounts the overlay writable,
// confirms that this is the file the scan met, applies the writes and any truncation with the
// library's calls, and closes everything. It rereads the file on a read-only mount, comparing it
// with a copy built in memory, and answers the overlay's changed bytes.
Result CleanFile(Overlay& overlay, const Repair& repair, Change change) {
  // Both bounds cap each in-memory copy at 256 MiB.
  if (repair.size > kMaxFile || repair.newLength > kMaxFile) {
    return Refuse("too large to clean inside NTFS here");
  }
  // Only PutOriginalBack may lengthen the file.
  if (change == Change::Clean && repair.newLength > repair.size) {
    return Refuse("its repair lengthens it");
  }
  for (const inside::ntfs::Write& w : repair.writes) {
    // Written as a subtraction, so that offset plus size cannot overflow. For example, with
    // newLength 100, a 20-byte write at offset 90 is refused because 20 > 10. The first test keeps
    // the subtraction from wrapping.
    if (w.offset > repair.newLength || w.bytes.size() > repair.newLength - w.offset) {
      return Refuse("its repair writes past its end");
    }
  }
  std::string why;
  std::vector<uint8_t> expected;
  {
    // The block scope releases every handle of the writable mount before the read-only one is
    // made.
    Volume vol = Mount(overlay, false, why);
    if (!vol) return Refuse(why);
    if (!VersionAccepted(vol.get())) {
      return Refuse("NTFS version " + std::to_string(vol->major_ver) + "." +
                    std::to_string(vol->minor_ver) + " is not cleaned (1.2 and 3.x are)");
    }
    // Marked by the system as needing a check (chkdsk), or never closed:
    // its structures are not trusted to be written.
    if ((le16_to_cpu(vol->flags) & le16_to_cpu(VOLUME_IS_DIRTY)) != 0) {
      return Refuse("its NTFS file system is marked for a check (chkdsk): left alone");
    }
    Inode ni = OpenMet(vol.get(), repair, why);
    if (!ni) return Refuse(why);
    const int names = LongNames(ni.get());
    if (names < 0) return Fail("its names cannot be read: " + Errno());
    if (names > 1) return Refuse("it has more than one name (hard links); left alone");
    Attr na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
    if (!na) return Refuse("its data cannot be opened: " + Errno());
    why = DataRefusal(ni.get(), na.get());
    if (!why.empty()) return Refuse(why);
    // A negative data_size is refused as a size mismatch.
    if (na->data_size < 0 || static_cast<uint64_t>(na->data_size) != repair.size) {
      return Refuse("its size changed since it was scanned; left alone");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(repair.size));
    // An empty file skips the read; its digest is then that of no bytes.
    if (!bytes.empty() && ntfs_attr_pread(na.get(), 0, static_cast<s64>(bytes.size()),
                                          bytes.data()) != static_cast<s64>(bytes.size())) {
      return Fail("its data cannot be read: " + Errno());
    }
    if (Digest(bytes) != repair.sha256)
      return Refuse("it changed since it was scanned; left alone");

    // Starts the copy that verification compares against; the same writes are applied to it in
    // memory.
    expected = bytes;
    // An original put back may reach past the file's end: the library's
    // write lengthens the file as it goes.
    expected.resize(static_cast<size_t>(std::max(repair.size, repair.newLength)));
    // Writes are applied in order, so a later overlapping write wins both in memory and on the
    // volume.
    for (const inside::ntfs::Write& w : repair.writes) {
      std::memcpy(expected.data() + w.offset, w.bytes.data(), w.bytes.size());
      if (ntfs_attr_pwrite(na.get(), static_cast<s64>(w.offset), static_cast<s64>(w.bytes.size()),
                           w.bytes.data()) != static_cast<s64>(w.bytes.size())) {
        return Fail("the library could not write it: " + Errno());
      }
    }
    // For example, size 1000 and newLength 600: the copy is 1000 bytes during the writes, then cut
    // to 600. For a restore from 600 to 1000 it stays 1000.
    expected.resize(static_cast<size_t>(repair.newLength));
    // The file is cut only when it shortens; lengthening came from the writes themselves.
    if (repair.newLength < repair.size &&
        ntfs_attr_truncate(na.get(), static_cast<s64>(repair.newLength)) != 0) {
      return Fail("the library could not cut it: " + Errno());
    }
    // Closed in order (attribute, inode, volume). Each release() hands the handle over so its
    // deleter does not close it again, and these results are checked, unlike the deleters'.
    na.reset();
    // The size in its directory's index goes with the inode's own.
    if (ntfs_inode_close(ni.release()) != 0)
      return Fail("its MFT record cannot be written: " + Errno());
    if (ntfs_umount(vol.release(), FALSE) != 0)
      return Fail("the volume cannot be closed: " + Errno());
  }

  // A fresh mount of the changed volume: the file as it now reads.
  {
    // Mounted read-only over the same overlay, whose blocks now hold the first mount's writes.
    Volume vol = Mount(overlay, true, why);
    if (!vol) return Fail("the cleaned volume does not mount: " + why);
    Inode ni = OpenMet(vol.get(), repair, why);
    // OpenMet checks the sequence number again, so a record that now holds another file fails
    // here.
    if (!ni) return Fail("the cleaned file cannot be opened: " + why);
    Attr na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
    // The size must equal newLength, and every byte must equal the copy built in memory.
    if (!na || na->data_size < 0 || static_cast<uint64_t>(na->data_size) != repair.newLength) {
      return Fail("the cleaned file did not verify");
    }
    std::vector<uint8_t> now(expected.size());
    if ((!now.empty() && ntfs_attr_pread(na.get(), 0, static_cast<s64>(now.size()), now.data()) !=
                             static_cast<s64>(now.size())) ||
        now != expected) {
      return Fail("the cleaned file did not verify");
    }
  }
  Result result;
  result.status = Result::Status::Cleaned;
  // Every byte the library changed anywhere on the device, including the file system's own
  // structures and not only the file's data.
  result.regions = overlay.Changes();
  // Writes that left every byte as it was yield no regions.
  if (result.regions.empty()) return Fail("the library changed nothing");
  return result;
}

}  // namespace ntfs_helper
