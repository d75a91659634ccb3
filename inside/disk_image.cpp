#include "inside/disk_image.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "inside/container_libraries.h"
#include "inside/disk_format.h"
#include "inside/fat_volume.h"
#include "inside/fat_walk.h"
#include "inside/guest_image.h"
#include "inside/memory_bytes.h"
#include "inside/ntfs_repair.h"
#include "os/file.h"

namespace inside {
namespace {

// Directories nest no deeper than this in any image we walk.
constexpr int kMaxDepth = 128;

// Why files on FAT are not cleaned where no home is given: the image is
// held in memory (inside an archive).
constexpr const char* kOnlyRead = "only FAT and NTFS file systems in image files are cleaned";

std::string TskError(const char* fallback) {
  const char* text = tsk_error_get();
  std::string why = text != nullptr && *text != '\0' ? text : fallback;
  tsk_error_reset();
  // The library's messages span lines; one line is enough here.
  for (char& c : why) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return why;
}

struct ImageCloser {
  void operator()(TSK_IMG_INFO* img) const { tsk_img_close(img); }
};
struct VolumesCloser {
  void operator()(TSK_VS_INFO* vs) const { tsk_vs_close(vs); }
};
struct FsCloser {
  void operator()(TSK_FS_INFO* fs) const { tsk_fs_close(fs); }
};
struct DirCloser {
  void operator()(TSK_FS_DIR* dir) const { tsk_fs_dir_close(dir); }
};
struct FileCloser {
  void operator()(TSK_FS_FILE* file) const { tsk_fs_file_close(file); }
};

class TskFileSource final : public InnerSource {
 public:
  explicit TskFileSource(TSK_FS_FILE* file) : file_(file) {}
  std::optional<uint32_t> ReadAt(uint64_t offset, void* buffer, uint32_t length) override {
    std::optional<uint64_t> size = Size();
    if (!size) return std::nullopt;
    if (offset >= *size || length == 0) return 0;
    uint64_t wanted = std::min<uint64_t>(length, *size - offset);
    ssize_t got =
        tsk_fs_file_read(file_, static_cast<TSK_OFF_T>(offset), static_cast<char*>(buffer),
                         static_cast<size_t>(wanted), TSK_FS_FILE_READ_FLAG_NONE);
    if (got < 0 || static_cast<uint64_t>(got) != wanted) {
      problem_ = "it cannot be read: " + TskError("its data lies outside the image");
      return std::nullopt;
    }
    return static_cast<uint32_t>(got);
  }
  std::optional<uint64_t> Size() override {
    if (file_->meta == nullptr || file_->meta->size < 0) return std::nullopt;
    return static_cast<uint64_t>(file_->meta->size);
  }
  std::string Problem() const override { return problem_; }

 private:
  TSK_FS_FILE* file_;
  std::string problem_ = "it cannot be read";
};

// One stream of a file (an NTFS alternate data stream), as the library
// reads it.
class TskStreamSource final : public InnerSource {
 public:
  explicit TskStreamSource(const TSK_FS_ATTR* attr) : attr_(attr) {}
  std::optional<uint32_t> ReadAt(uint64_t offset, void* buffer, uint32_t length) override {
    std::optional<uint64_t> size = Size();
    if (!size) return std::nullopt;
    if (offset >= *size || length == 0) return 0;
    uint64_t wanted = std::min<uint64_t>(length, *size - offset);
    ssize_t got =
        tsk_fs_attr_read(attr_, static_cast<TSK_OFF_T>(offset), static_cast<char*>(buffer),
                         static_cast<size_t>(wanted), TSK_FS_FILE_READ_FLAG_NONE);
    if (got < 0 || static_cast<uint64_t>(got) != wanted) {
      problem_ = "it cannot be read: " + TskError("its data lies outside the image");
      return std::nullopt;
    }
    return static_cast<uint32_t>(got);
  }
  std::optional<uint64_t> Size() override {
    if (attr_->size < 0) return std::nullopt;
    return static_cast<uint64_t>(attr_->size);
  }
  std::string Problem() const override { return problem_; }

 private:
  const TSK_FS_ATTR* attr_;
  std::string problem_ = "it cannot be read";
};

// The image as The Sleuth Kit reads it (a VHD or VMDK as the disk it holds),
// for our own FAT reader.
class TskImageSource final : public os::ByteSource {
 public:
  explicit TskImageSource(TSK_IMG_INFO* img) : img_(img) {}
  std::optional<uint32_t> ReadAt(uint64_t offset, void* buffer, uint32_t length) override {
    const uint64_t size = static_cast<uint64_t>(img_->size);
    if (offset >= size || length == 0) return 0;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, size - offset));
    ssize_t got =
        tsk_img_read(img_, static_cast<TSK_OFF_T>(offset), static_cast<char*>(buffer), wanted);
    if (got < 0 || static_cast<size_t>(got) != wanted) {
      tsk_error_reset();
      return std::nullopt;
    }
    return static_cast<uint32_t>(got);
  }
  std::optional<uint64_t> Size() override { return static_cast<uint64_t>(img_->size); }

 private:
  TSK_IMG_INFO* img_;
};

// One file system of the image being walked.
struct Walk {
  TSK_FS_INFO* fs;
  std::string shown;
  std::string prefix;    // "/partitionN" where the image has a partition table
  std::string readOnly;  // why its files are only scanned
  const Seams* seams;
  std::unordered_set<TSK_INUM_T> entered;
  uint64_t files = 0;
  NtfsVolumeCleaner* ntfs = nullptr;  // NTFS where its files may be cleaned
};

// Why a file on NTFS is only scanned whatever the volume: its data
// compressed, encrypted or sparse (the library would change how it is
// stored); empty when it may be cleaned.
std::string NtfsDataReadOnly(TSK_FS_FILE* file) {
  const TSK_FS_ATTR* data = tsk_fs_file_attr_get(file);
  tsk_error_reset();
  if (data == nullptr) return "read-only: its NTFS data stream cannot be read for cleaning";
  if ((data->flags & TSK_FS_ATTR_ENC) != 0)
    return "read-only: encrypted files on NTFS are only scanned";
  if ((data->flags & TSK_FS_ATTR_COMP) != 0)
    return "read-only: compressed files on NTFS are only scanned";
  if ((data->flags & TSK_FS_ATTR_SPARSE) != 0)
    return "read-only: sparse files on NTFS are only scanned";
  return std::string();
}

// The named data streams of a file on NTFS (alternate data streams), each
// scanned as FILE:STREAM and only scanned; false when the user answered
// Quit.
bool WalkStreams(Walk& walk, TSK_FS_FILE* file, const std::string& name, const std::string& inner) {
  const int count = tsk_fs_file_attr_getsize(file);
  for (int i = 0; i < count; ++i) {
    const TSK_FS_ATTR* attr = tsk_fs_file_attr_get_idx(file, i);
    if (attr == nullptr || attr->type != TSK_FS_ATTR_TYPE_NTFS_DATA || attr->name == nullptr ||
        *attr->name == '\0' || std::strcmp(attr->name, "$Data") == 0) {
      continue;
    }
    const std::string stream = std::string(":") + attr->name;
    if (!IsSelected(name + stream, *walk.seams)) continue;
    const InnerName named{walk.shown, walk.prefix + inner + stream};
    if (++walk.files > walk.seams->limits.imageFiles) {
      ReportNotScanned(named, "the image holds more files than the limit", *walk.seams);
      return true;
    }
    TskStreamSource bytes(attr);
    if (!HandleInner(named, bytes, Cleaner(),
                     "read-only: alternate data streams on NTFS are only scanned", *walk.seams)) {
      return false;
    }
  }
  tsk_error_reset();
  return true;
}

// Puts the original of `restore` back into `file`, met on the way down to it.
void RestoreNtfsFile(Walk& walk, TSK_FS_FILE* file, InnerRestore& restore) {
  if (walk.ntfs == nullptr) {  // no cleaner for this volume: its reason why
    restore.outcome = {engine::RestoreStatus::NotDone, walk.readOnly};
    return;
  }
  const std::string readOnly = NtfsDataReadOnly(file);
  if (!readOnly.empty()) {
    restore.outcome = {engine::RestoreStatus::NotDone, readOnly};
    return;
  }
  TskFileSource now(file);
  const NtfsMet met{static_cast<uint64_t>(file->meta->addr),
                    static_cast<uint16_t>(file->meta->seq & 0xFFFF),
                    static_cast<uint64_t>(file->meta->size)};
  restore.outcome = walk.ntfs->Restore(met, now, *restore.original, restore.force);
}

// Walks the directory `inum` whose path inside the file system is `path`;
// false when the user answered Quit.
bool WalkDirectory(Walk& walk, TSK_INUM_T inum, const std::string& path, int depth) {
  const InnerName here{walk.shown, walk.prefix + (path.empty() ? "/" : path)};
  if (depth > kMaxDepth) {
    ReportNotScanned(here, "directories nest too deep", *walk.seams);
    return true;
  }
  if (!walk.entered.insert(inum).second) {
    ReportNotScanned(here, "a directory that contains itself", *walk.seams);
    return true;
  }
  std::unique_ptr<TSK_FS_DIR, DirCloser> dir(tsk_fs_dir_open_meta(walk.fs, inum));
  if (!dir) {
    ReportNotScanned(here, "this directory cannot be read: " + TskError("damaged"), *walk.seams);
    return true;
  }
  const size_t count = tsk_fs_dir_getsize(dir.get());
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<TSK_FS_FILE, FileCloser> file(tsk_fs_dir_get(dir.get(), i));
    if (!file || file->name == nullptr || file->name->name == nullptr) continue;
    const std::string name = file->name->name;
    if (name == "." || name == ".." || (file->name->flags & TSK_FS_NAME_FLAG_ALLOC) == 0) continue;
    const std::string inner = path + "/" + name;
    const InnerName named{walk.shown, walk.prefix + inner};
    // A restore goes down the one path to its file only.
    InnerRestore* restore = walk.seams->restore;
    if (restore != nullptr && restore->inner != named.inner &&
        !restore->inner.starts_with(named.inner + "/")) {
      continue;
    }
    if (file->meta == nullptr) {
      ReportNotScanned(named, "its entry cannot be read", *walk.seams);
      continue;
    }
    const TSK_FS_META_TYPE_ENUM type = file->meta->type;
    // The library's own views (the FAT copies, orphans) are no files.
    if (type == TSK_FS_META_TYPE_VIRT || type == TSK_FS_META_TYPE_VIRT_DIR) continue;
    if (type == TSK_FS_META_TYPE_DIR) {
      if (!WalkDirectory(walk, file->meta->addr, inner, depth + 1)) return false;
      continue;
    }
    if (type != TSK_FS_META_TYPE_REG) continue;
    const bool ntfs = TSK_FS_TYPE_ISNTFS(walk.fs->ftype);
    if (restore != nullptr) {
      if (restore->inner != named.inner) continue;
      restore->found = true;
      RestoreNtfsFile(walk, file.get(), *restore);
      return false;  // nothing more to look at
    }
    if (ntfs && !WalkStreams(walk, file.get(), name, inner)) return false;
    if (!IsSelected(name, *walk.seams)) continue;
    if (++walk.files > walk.seams->limits.imageFiles) {
      ReportNotScanned(named, "the image holds more files than the limit", *walk.seams);
      return true;
    }
    TskFileSource bytes(file.get());
    Cleaner clean;
    std::string readOnly = walk.readOnly;
    if (ntfs && walk.ntfs != nullptr) {
      readOnly = NtfsDataReadOnly(file.get());
      if (readOnly.empty()) {
        // NTFS keeps 16 bits of sequence number.
        const NtfsMet met{static_cast<uint64_t>(file->meta->addr),
                          static_cast<uint16_t>(file->meta->seq & 0xFFFF),
                          static_cast<uint64_t>(file->meta->size)};
        clean = [&walk, met, &bytes, &named] {
          if (!walk.seams->keepBackup) return walk.ntfs->Clean(met, bytes);
          return walk.ntfs->Clean(met, bytes, [&walk, &named](os::ByteSource& original) {
            return walk.seams->keepBackup(named, original);
          });
        };
      }
    }
    if (!HandleInner(named, bytes, clean, readOnly, *walk.seams)) return false;
  }
  return true;
}

// Walks one file system of the image. FAT is read from `direct` where
// there is one (the raw image file, or a virtual disk's guest bytes), so
// that what a cleaning wrote is seen at once; its files are cleaned where
// `home` says where the image lies, else only scanned for `readOnly`.
// Our own reader walks FAT, so that the file scanned is the file cleaned.
LookResult WalkFat(FatVolume& volume, os::ByteSource* direct, const ImageHome* home,
                   const std::string& why, const std::string& shown, const std::string& prefix,
                   const Seams& seams) {
  volume.SetCodepage(seams.codepage);
  FatWalkPlace place{shown, prefix, direct != nullptr ? home : nullptr,
                     "read-only container: " + why};
  return WalkFatVolume(volume, place, seams) ? LookResult::Scanned : LookResult::Stopped;
}

LookResult WalkFileSystem(TSK_IMG_INFO* img, TSK_FS_INFO* fs, os::ByteSource* direct,
                          const ImageHome* home, const std::string& why, const std::string& shown,
                          const std::string& prefix, uint64_t volumeLength, const Seams& seams) {
  const bool fat = TSK_FS_TYPE_ISFAT(fs->ftype);
  const bool ntfs = TSK_FS_TYPE_ISNTFS(fs->ftype);
  std::string readOnly =
      std::string("read-only container: ") +
      (fat || ntfs ? why
                   : std::string(tsk_fs_type_toname(fs->ftype)) + " file systems are only scanned");
  if (fat) {
    TskImageSource through(img);
    os::ByteSource* source = direct != nullptr ? direct : &through;
    std::string error;
    std::optional<FatVolume> volume =
        FatVolume::Open(*source, static_cast<uint64_t>(fs->offset), error);
    if (volume) return WalkFat(*volume, direct, home, why, shown, prefix, seams);
    readOnly = "read-only container: its FAT file system cannot be read for cleaning: " + error;
  }
  // A restore puts files back into FAT and NTFS volumes only.
  if (seams.restore != nullptr && !ntfs) return LookResult::Scanned;
  std::unique_ptr<NtfsVolumeCleaner> cleaner;
  if (ntfs && direct != nullptr && home != nullptr) {
    if (seams.ntfsHelper.empty()) {
      readOnly =
          "read-only container: files on NTFS are cleaned by krizclean-ntfs, which is not "
          "installed beside krizclean";
    } else {
      ImageRepairSettings settings;
      settings.plan = seams.plan;
      settings.faults = seams.faults;
      cleaner = std::make_unique<NtfsVolumeCleaner>(*home, static_cast<uint64_t>(fs->offset),
                                                    volumeLength, seams.ntfsHelper, settings);
    }
  }
  Walk walk{fs, shown, prefix, readOnly, &seams, {}, 0, cleaner.get()};
  return WalkDirectory(walk, fs->root_inum, "", 0) ? LookResult::Scanned : LookResult::Stopped;
}

// A disk read through our own byte source (an image file held open, bytes
// in memory, a virtual disk's guest), for the library: its image structure first (the library's
// own header), the source after it.
struct SourceImage {
  TSK_IMG_INFO info;
  os::ByteSource* source;
};

ssize_t ReadSourceImage(TSK_IMG_INFO* img, TSK_OFF_T offset, char* buffer, size_t length) {
  auto* image = reinterpret_cast<SourceImage*>(img);
  if (offset < 0) return -1;
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, 1u << 30));
  std::optional<uint32_t> got = image->source->ReadAt(static_cast<uint64_t>(offset), buffer, n);
  return got ? static_cast<ssize_t>(*got) : -1;
}

void CloseSourceImage(TSK_IMG_INFO* img) { std::free(img); }
void DescribeSourceImage(TSK_IMG_INFO*, FILE*) {}

// The library's view of `source` as a raw disk; null when it refuses it.
TSK_IMG_INFO* OpenSourceImage(os::ByteSource& source) {
  std::optional<uint64_t> size = source.Size();
  if (!size || *size == 0 || *size > static_cast<uint64_t>(INT64_MAX)) return nullptr;
  // The structure holds the library's read cache: too large for the stack,
  // and freed by CloseSourceImage when the library closes the image.
  auto* image = static_cast<SourceImage*>(std::calloc(1, sizeof(SourceImage)));
  if (image == nullptr) return nullptr;
  image->source = &source;
  TSK_IMG_INFO* img = tsk_img_open_external(image, static_cast<TSK_OFF_T>(*size), 0,
                                            ReadSourceImage, CloseSourceImage, DescribeSourceImage);
  if (img == nullptr) std::free(image);
  return img;
}

// What is wrong with the MBR's chain of partitions, in words for a user;
// empty when nothing is. Logical partitions are followed link by link from
// the extended one: a link that leads back to one already met, a partition
// that lies over another or outside its extended partition, is refused
// before anything on the disk is read or written.
std::string PartitionChainProblem(os::ByteSource& disk) {
  constexpr int kMaxLinks = 256;
  struct Span {
    uint64_t start;
    uint64_t end;
  };
  std::array<uint8_t, 512> sector{};
  if (!ReadFully(disk, 0, sector.data(), sector.size())) return std::string();
  auto u32 = [&sector](size_t at) {
    return uint32_t{sector[at]} | uint32_t{sector[at + 1]} << 8 | uint32_t{sector[at + 2]} << 16 |
           uint32_t{sector[at + 3]} << 24;
  };
  auto isExtended = [](uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; };
  std::vector<Span> volumes;
  std::vector<Span> extended;
  for (int slot = 0; slot < 4; ++slot) {
    const size_t at = 446 + 16 * static_cast<size_t>(slot);
    const uint8_t type = sector[at + 4];
    const uint64_t start = u32(at + 8);
    const uint64_t length = u32(at + 12);
    if (type == 0 || length == 0) continue;
    (isExtended(type) ? extended : volumes).push_back({start, start + length});
  }
  for (const Span& container : extended) {
    std::vector<uint64_t> met;
    for (uint64_t link = container.start;;) {
      if (std::find(met.begin(), met.end(), link) != met.end() ||
          met.size() >= static_cast<size_t>(kMaxLinks)) {
        return "a loop in its chain of logical partitions";
      }
      met.push_back(link);
      if (link >= container.end || !ReadFully(disk, link * 512, sector.data(), sector.size()) ||
          sector[510] != 0x55 || sector[511] != 0xAA) {
        return "a link of its chain of logical partitions lies outside it or cannot be read";
      }
      const uint64_t start = link + u32(446 + 8);
      const uint64_t length = u32(446 + 12);
      if (sector[446 + 4] != 0 && length != 0) {
        if (start + length > container.end) {
          return "a logical partition reaches past its extended partition";
        }
        volumes.push_back({start, start + length});
      }
      if (!isExtended(sector[462 + 4]) || u32(462 + 12) == 0) break;
      link = container.start + u32(462 + 8);
    }
  }
  std::sort(volumes.begin(), volumes.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  for (size_t i = 1; i < volumes.size(); ++i) {
    if (volumes[i].start < volumes[i - 1].end) return "two of its partitions overlap";
  }
  return std::string();
}

// Walks the file systems of the opened image that is no bare FAT volume:
// an NTFS volume, another file system, or partitions. `source` is the
// image's bytes.
LookResult ScanImage(TSK_IMG_INFO* opened, os::ByteSource& source, os::ByteSource* direct,
                     const ImageHome* home, const std::string& why, const std::string& shown,
                     const Seams& seams) {
  std::unique_ptr<TSK_IMG_INFO, ImageCloser> img(opened);
  const uint64_t size = static_cast<uint64_t>(img->size);
  std::array<char, 8> oem{};
  if (ReadFully(source, 3, oem.data(), oem.size()) &&
      std::memcmp(oem.data(), "NTFS    ", oem.size()) == 0) {
    tsk_error_reset();
    // One the library would not read (another version, a damaged MFT) is
    // said so, with its words.
    std::unique_ptr<TSK_FS_INFO, FsCloser> ntfs(tsk_fs_open_img(img.get(), 0, TSK_FS_TYPE_NTFS));
    if (!ntfs) {
      ReportNotScanned({shown, ""}, "its NTFS file system cannot be read: " + TskError("damaged"),
                       seams);
      return LookResult::Scanned;
    }
    return WalkFileSystem(img.get(), ntfs.get(), direct, home, why, shown, "", size, seams);
  }
  std::unique_ptr<TSK_VS_INFO, VolumesCloser> volumes(
      tsk_vs_open(img.get(), 0, TSK_VS_TYPE_DETECT));
  tsk_error_reset();
  if (!volumes) {
    std::unique_ptr<TSK_FS_INFO, FsCloser> fs(tsk_fs_open_img(img.get(), 0, TSK_FS_TYPE_DETECT));
    tsk_error_reset();
    if (!fs) return LookResult::NotContainer;
    return WalkFileSystem(img.get(), fs.get(), direct, home, why, shown, "", size, seams);
  }
  if (volumes->vstype == TSK_VS_TYPE_DOS) {
    const std::string problem = PartitionChainProblem(source);
    if (!problem.empty()) {
      ReportNotScanned({shown, ""}, "its partition table is refused: " + problem, seams);
      return LookResult::Scanned;
    }
  }
  int number = 0;
  for (TSK_PNUM_T i = 0; i < volumes->part_count; ++i) {
    const TSK_VS_PART_INFO* part = tsk_vs_part_get(volumes.get(), i);
    if (part == nullptr || (part->flags & TSK_VS_PART_FLAG_ALLOC) == 0) continue;
    const std::string prefix = "/partition" + std::to_string(++number);
    // A FAT volume is walked by our own reader straight away, as above.
    uint64_t start = 0;
    std::string partNotFat;
    std::optional<FatVolume> partFat;
    if (!__builtin_mul_overflow(static_cast<uint64_t>(part->start),
                                static_cast<uint64_t>(volumes->block_size), &start) &&
        !__builtin_add_overflow(start, static_cast<uint64_t>(volumes->offset), &start)) {
      partFat = FatVolume::Open(source, start, partNotFat);
    }
    if (partFat) {
      if (WalkFat(*partFat, direct, home, why, shown, prefix, seams) == LookResult::Stopped) {
        return LookResult::Stopped;
      }
      continue;
    }
    std::unique_ptr<TSK_FS_INFO, FsCloser> fs(tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT));
    if (!fs) {
      ReportNotScanned({shown, prefix}, "no file system that can be read: " + TskError("unknown"),
                       seams);
      continue;
    }
    const uint64_t length = static_cast<uint64_t>(part->len) * volumes->block_size;
    if (WalkFileSystem(img.get(), fs.get(), direct, home, why, shown, prefix, length, seams) ==
        LookResult::Stopped) {
      return LookResult::Stopped;
    }
  }
  return LookResult::Scanned;
}

// Walks the file systems of the disk `source`: a bare FAT volume by our own
// reader alone, anything else through the library's image, made by
// `openImage`. One that the library refuses is no container, or, where
// `mustBeDisk`, a disk that cannot be read (said so).
template <typename OpenImage>
LookResult ScanDisk(os::ByteSource& source, os::ByteSource* direct, OpenImage openImage,
                    bool mustBeDisk, const ImageHome* home, const std::string& why,
                    const std::string& shown, const Seams& seams) {
  // A boot sector that reads as a FAT volume is a volume, whatever stray
  // bytes its partition-table area holds: only a disk that is none has
  // partitions looked for. FAT and NTFS are known by their boot sectors and
  // opened as what they are: the library's look for every file system it
  // knows reads much of the disk (48 of the 60 MiB read of a FAT32 volume
  // of 20,000 files, through QEMU's socket in a virtual disk), and fails
  // where two kinds seem to match. A FAT volume needs none of the library:
  // its image would hold a read cache of 2 MiB, allocated and cleared for
  // each disk (an eighth of the time over a collection of floppy images).
  std::string notFat;
  if (std::optional<FatVolume> bare = FatVolume::Open(source, 0, notFat)) {
    return WalkFat(*bare, direct, home, why, shown, "", seams);
  }
  tsk_error_reset();
  TSK_IMG_INFO* img = openImage();
  if (img == nullptr) {
    tsk_error_reset();
    if (!mustBeDisk) return LookResult::NotContainer;
    ReportNotScanned({shown, ""}, "its disk cannot be read", seams);
    return LookResult::Scanned;
  }
  return ScanImage(img, source, direct, home, why, shown, seams);
}

}  // namespace

LookResult ScanDiskImage(const std::string& path, const ImageHome* home, const std::string& shown,
                         const Seams& seams) {
  os::File file =
      os::File::Open(path, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  const DiskFormat format = file.IsOpen() ? FormatOf(file) : DiskFormat{};
  if (file.IsOpen() && format.kind != DiskFormat::Kind::Raw) {
    if (home == nullptr) {
      ReportNotScanned({shown, ""}, "a virtual machine's disk is read only where it lies", seams);
      return LookResult::Scanned;
    }
    // Loads the libraries itself, while QEMU starts.
    return ScanVirtualDisk(file, format, *home, shown, seams);
  }
  // Anything else has the libraries loaded before it is read (an archive
  // after this as well).
  if (std::optional<std::string> missing = ContainerLibrariesMissing()) {
    ReportNotScanned({shown, ""}, *missing, seams);
    return LookResult::Scanned;
  }
  if (!file.IsOpen()) return LookResult::NotContainer;
  // The library reads the file opened here, never one it opens by name: the
  // image scanned is the image cleaned, and no neighbour named like a
  // segment of a split image is read as its continuation.
  return ScanDisk(
      file, &file, [&file] { return OpenSourceImage(file); }, false, home, kOnlyRead, shown, seams);
}

LookResult ScanDiskThrough(os::ByteSource& disk, const ImageHome* home, const std::string& readOnly,
                           const std::string& shown, const Seams& seams) {
  return ScanDisk(
      disk, &disk, [&disk] { return OpenSourceImage(disk); }, true, home, readOnly, shown, seams);
}

LookResult ScanDiskImageBytes(std::span<const uint8_t> bytes, const std::string& shown,
                              const Seams& seams) {
  MemoryBytes source(bytes);
  if (FormatOf(source).kind != DiskFormat::Kind::Raw) {
    // QEMU reads these disks only from files of their own.
    ReportNotScanned({shown, ""},
                     "a virtual machine's disk is read from a file only, not from bytes", seams);
    return LookResult::Scanned;
  }
  return ScanDisk(
      source, nullptr, [&source] { return OpenSourceImage(source); }, false, nullptr, kOnlyRead,
      shown, seams);
}

}  // namespace inside
