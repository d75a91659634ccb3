#include "inside/fat_repair.h"

#include "engine/file_checks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>

#include "inside/fat_volume.h"
#include "inside/image_for_writing.h"
#include "os/file.h"
#include "os/file_ops.h"
#include "os/system.h"

namespace inside {
namespace {

// FSInfo: its three signatures and where the free-cluster count lies.
constexpr uint32_t kFsInfoLead = 0x41615252;
constexpr uint32_t kFsInfoStruct = 0x61417272;
constexpr uint32_t kFsInfoTrail = 0xAA550000;
constexpr uint32_t kFsInfoFreeCount = 488;
constexpr uint32_t kUnknownFreeCount = 0xFFFFFFFF;

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The image as the change would leave it: bytes changed so far over the
// image's own. Reads see earlier changes, so that two FAT12 entries sharing
// a byte are both kept.
class Overlay {
 public:
  explicit Overlay(os::ByteSource& image) : image_(image) {}

  bool Read(uint64_t offset, uint8_t* out, uint32_t length) {
    if (!ReadFully(image_, offset, out, length)) return false;
    for (uint32_t i = 0; i < length; ++i) {
      auto it = changed_.find(offset + i);
      if (it != changed_.end()) out[i] = it->second.second;
    }
    return true;
  }

  bool Write(uint64_t offset, const uint8_t* bytes, uint32_t length) {
    std::vector<uint8_t> original(length);
    if (!ReadFully(image_, offset, original.data(), length)) return false;
    for (uint32_t i = 0; i < length; ++i) {
      auto [it, fresh] = changed_.try_emplace(offset + i, original[i], bytes[i]);
      if (!fresh) it->second.second = bytes[i];
    }
    return true;
  }

  // The changes as regions of adjacent changed bytes.
  std::vector<engine::JournalRegion> Regions() const {
    std::vector<engine::JournalRegion> regions;
    uint64_t next = 0;
    for (const auto& [offset, bytes] : changed_) {
      if (bytes.first == bytes.second) continue;
      if (regions.empty() || offset != next) regions.push_back({offset, {}, {}});
      regions.back().before.push_back(bytes.first);
      regions.back().after.push_back(bytes.second);
      next = offset + 1;
    }
    return regions;
  }

 private:
  os::ByteSource& image_;
  std::map<uint64_t, std::pair<uint8_t, uint8_t>> changed_;  // offset: before, after
};

bool SetFatEntry(FatVolume& volume, Overlay& overlay, uint32_t cluster, uint32_t value,
                 ImagePlan& plan) {
  const FatGeometry& g = volume.geometry();
  plan.fatChanges.emplace_back(cluster, value);
  for (uint32_t copy = 0; copy < g.fatCount; ++copy) {
    uint64_t at = volume.FatEntryOffset(cluster, copy);
    std::array<uint8_t, 4> bytes{};
    uint32_t width = g.type == FatType::Fat32 ? 4 : 2;
    if (!overlay.Read(at, bytes.data(), width)) return false;
    uint32_t old = width == 4 ? U32(bytes.data()) : uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8;
    uint32_t now = 0;
    switch (g.type) {
      case FatType::Fat12:
        now = (cluster & 1) != 0 ? (old & 0x000F) | (value & 0xFFF) << 4
                                 : (old & 0xF000) | (value & 0xFFF);
        break;
      case FatType::Fat16:
        now = value & 0xFFFF;
        break;
      case FatType::Fat32:
        now = (old & 0xF0000000) | (value & 0x0FFFFFFF);  // the top four bits are reserved
        break;
    }
    PutU32(bytes.data(), now);
    if (!overlay.Write(at, bytes.data(), width)) return false;
  }
  return true;
}

// FAT32 counts its free clusters in FSInfo, where fsck.fat checks them: a
// count that was known is kept true by the clusters a cut frees (or a
// restore takes: `taken`).
bool AddFreeClusters(FatVolume& volume, Overlay& overlay, uint32_t freed, uint32_t taken = 0) {
  const FatGeometry& g = volume.geometry();
  if (g.type != FatType::Fat32 || g.fsInfoSector == 0 || freed == taken) return true;
  const uint64_t at = g.volumeOffset + uint64_t{g.fsInfoSector} * g.bytesPerSector;
  std::array<uint8_t, 512> sector{};
  if (!overlay.Read(at, sector.data(), 512)) return false;
  if (U32(&sector[0]) != kFsInfoLead || U32(&sector[484]) != kFsInfoStruct ||
      U32(&sector[508]) != kFsInfoTrail) {
    return true;  // no FSInfo there: nothing counts
  }
  uint32_t count = U32(&sector[kFsInfoFreeCount]);
  if (count == kUnknownFreeCount || count > g.clusterCount || freed > g.clusterCount - count ||
      taken > count + freed) {
    return true;  // unknown, or already wrong: left for the system to count anew
  }
  std::array<uint8_t, 4> bytes{};
  PutU32(bytes.data(), count + freed - taken);
  return overlay.Write(at + kFsInfoFreeCount, bytes.data(), 4);
}

ImagePlanResult Refuse(std::string why) {
  ImagePlanResult result;
  result.refusal = std::move(why);
  return result;
}

}  // namespace

ImagePlanResult PlanImageRepair(os::ByteSource& image, uint64_t volumeOffset, const FatEntry& met,
                                PlanFunction plan, const std::vector<uint32_t>* metChain) {
  std::string error;
  std::optional<FatVolume> volume = FatVolume::Open(image, volumeOffset, error);
  if (!volume) return Refuse("its file system cannot be read: " + error);
  // The file is the entry where the walk met it, as long as it holds just
  // what was met there: another entry may show the same name.
  std::optional<FatEntry> entry = volume->EntryAt(met.entryOffset);
  if (!entry) return Refuse("the image cannot be read");
  if (entry->raw != met.raw) return Refuse("its directory entry changed since it was scanned");
  if (entry->IsDirectory() || entry->IsVolumeLabel() || (entry->attributes & 0x3F) == 0x0F) {
    return Refuse("its directory entry names no file");
  }
  std::vector<uint32_t> clusters;
  if (!volume->FileChain(entry->firstCluster, entry->size, clusters, error)) return Refuse(error);
  if (metChain != nullptr && clusters != *metChain) {
    return Refuse("its clusters changed since it was scanned");
  }

  FatFileSource file(*volume, clusters, entry->size);
  engine::PlanResult planned = plan(file);
  if (!planned.ok()) return Refuse(planned.refusal);
  ImagePlanResult result;
  result.plan.file = std::move(planned.plan);
  const engine::RepairPlan& filePlan = result.plan.file;
  if (filePlan.oldLength != entry->size || filePlan.newLength == 0 ||
      filePlan.newLength > filePlan.oldLength) {
    return Refuse("its repair does not fit its directory entry");
  }

  Overlay overlay(image);
  const uint64_t clusterBytes = volume->geometry().ClusterBytes();
  for (const engine::BytePatch& write : filePlan.writes) {
    if (write.offset > filePlan.newLength ||
        write.bytes.size() > filePlan.newLength - write.offset) {
      return Refuse("its repair writes past its end");
    }
    // Cluster by cluster: the file's bytes need not lie side by side.
    for (uint64_t done = 0; done < write.bytes.size();) {
      uint64_t at = write.offset + done;
      uint32_t piece = static_cast<uint32_t>(
          std::min<uint64_t>(write.bytes.size() - done, clusterBytes - at % clusterBytes));
      if (!overlay.Write(file.ImageOffset(at), write.bytes.data() + done, piece)) {
        return Refuse("the image cannot be read");
      }
      done += piece;
    }
  }

  if (filePlan.newLength < filePlan.oldLength) {
    std::array<uint8_t, 4> size{};
    PutU32(size.data(), filePlan.newLength);
    if (!overlay.Write(entry->entryOffset + 28, size.data(), 4)) {
      return Refuse("the image cannot be read");
    }
    const size_t keep = static_cast<size_t>((filePlan.newLength + clusterBytes - 1) / clusterBytes);
    if (keep < clusters.size()) {
      if (!SetFatEntry(*volume, overlay, clusters[keep - 1], volume->geometry().EndOfChain(),
                       result.plan)) {
        return Refuse("the image cannot be read");
      }
      for (size_t i = keep; i < clusters.size(); ++i) {
        if (!SetFatEntry(*volume, overlay, clusters[i], 0, result.plan)) {
          return Refuse("the image cannot be read");
        }
      }
      result.plan.freedClusters = static_cast<uint32_t>(clusters.size() - keep);
      if (!AddFreeClusters(*volume, overlay, result.plan.freedClusters)) {
        return Refuse("the image cannot be read");
      }
    }
  }
  result.plan.regions = overlay.Regions();
  return result;
}

namespace {

// A restore changes no more bytes of an image than this (each changed byte
// is held apart until the journal is written): far more than any program
// of its time differs from its cleaned form.
constexpr uint64_t kMaxRestoreChange = 4u << 20;

bool IsFileEntry(const FatEntry& entry) {
  return !entry.IsDirectory() && !entry.IsVolumeLabel() && (entry.attributes & 0x3F) != 0x0F;
}

}  // namespace

ImagePlanResult PlanImageRestore(os::ByteSource& image, uint64_t volumeOffset, const FatEntry& met,
                                 const std::vector<uint32_t>& metChain, os::ByteSource& original) {
  std::string error;
  std::optional<FatVolume> volume = FatVolume::Open(image, volumeOffset, error);
  if (!volume) return Refuse("its file system cannot be read: " + error);
  std::optional<FatEntry> entry = volume->EntryAt(met.entryOffset);
  if (!entry) return Refuse("the image cannot be read");
  if (entry->raw != met.raw) return Refuse("its directory entry changed since it was read");
  if (!IsFileEntry(*entry)) return Refuse("its directory entry names no file");
  std::vector<uint32_t> clusters;
  if (!volume->FileChain(entry->firstCluster, entry->size, clusters, error)) return Refuse(error);
  if (clusters != metChain) return Refuse("its clusters changed since it was read");
  if (clusters.empty()) return Refuse("its directory entry holds no cluster to put it back into");
  const std::optional<uint64_t> size = original.Size();
  if (!size || *size == 0) return Refuse("its backup cannot be read");
  if (*size > 0xFFFFFFFFu) return Refuse("its backup is too large for a FAT file system");

  const FatGeometry& g = volume->geometry();
  const uint64_t clusterBytes = g.ClusterBytes();
  const uint64_t needed = (*size + clusterBytes - 1) / clusterBytes;
  ImagePlanResult result;
  Overlay overlay(image);
  std::vector<uint32_t> chain = clusters;
  if (needed > chain.size()) {
    // The first free clusters, in order, continue the chain: the ones the
    // cleaning freed, where nothing took them since.
    const uint64_t more = needed - chain.size();
    std::vector<uint32_t> taken;
    for (uint64_t cluster = 2; cluster <= uint64_t{g.clusterCount} + 1 && taken.size() < more;
         ++cluster) {
      std::optional<uint32_t> value = volume->FatEntryValue(static_cast<uint32_t>(cluster));
      if (!value) return Refuse("its FAT cannot be read");
      if (*value == 0) taken.push_back(static_cast<uint32_t>(cluster));
    }
    if (taken.size() < more) return Refuse("the image has too little free space to put it back");
    uint32_t previous = chain.back();
    for (uint32_t cluster : taken) {
      if (!SetFatEntry(*volume, overlay, previous, cluster, result.plan)) {
        return Refuse("the image cannot be read");
      }
      chain.push_back(cluster);
      previous = cluster;
    }
    if (!SetFatEntry(*volume, overlay, previous, g.EndOfChain(), result.plan)) {
      return Refuse("the image cannot be read");
    }
    result.plan.takenClusters = static_cast<uint32_t>(taken.size());
  } else if (needed < chain.size()) {
    if (!SetFatEntry(*volume, overlay, chain[needed - 1], g.EndOfChain(), result.plan)) {
      return Refuse("the image cannot be read");
    }
    for (size_t i = needed; i < chain.size(); ++i) {
      if (!SetFatEntry(*volume, overlay, chain[i], 0, result.plan)) {
        return Refuse("the image cannot be read");
      }
    }
    result.plan.freedClusters = static_cast<uint32_t>(chain.size() - needed);
    chain.resize(needed);
  }
  if (!AddFreeClusters(*volume, overlay, result.plan.freedClusters, result.plan.takenClusters)) {
    return Refuse("the image cannot be read");
  }

  // The original's bytes, cluster by cluster, where the image differs.
  std::vector<uint8_t> want(clusterBytes);
  std::vector<uint8_t> have(clusterBytes);
  uint64_t changed = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    const uint64_t start = uint64_t{i} * clusterBytes;
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(clusterBytes, *size - start));
    const uint64_t at = g.ClusterOffset(chain[i]);
    if (!ReadFully(original, start, want.data(), length)) {
      return Refuse("its backup cannot be read");
    }
    if (!ReadFully(image, at, have.data(), length)) return Refuse("the image cannot be read");
    for (uint32_t j = 0; j < length;) {
      if (want[j] == have[j]) {
        ++j;
        continue;
      }
      uint32_t end = j;
      while (end < length && want[end] != have[end]) ++end;
      changed += end - j;
      if (changed > kMaxRestoreChange) {
        return Refuse("too much of it differs to be put back inside an image");
      }
      if (!overlay.Write(at + j, want.data() + j, end - j)) {
        return Refuse("the image cannot be read");
      }
      j = end;
    }
  }
  std::array<uint8_t, 4> sizeBytes{};
  PutU32(sizeBytes.data(), static_cast<uint32_t>(*size));
  if (!overlay.Write(entry->entryOffset + 28, sizeBytes.data(), 4)) {
    return Refuse("the image cannot be read");
  }
  result.plan.regions = overlay.Regions();
  return result;
}

namespace {

bool ReadBack(os::ByteSource& file, const std::vector<engine::JournalRegion>& regions) {
  for (const engine::JournalRegion& region : regions) {
    std::vector<uint8_t> now(region.after.size());
    if (!ReadFully(file, region.offset, now.data(), now.size()) || now != region.after) {
      return false;
    }
  }
  return true;
}

// The file read again through a fresh reading of its entry and chain: of
// its new size, with a chain that holds up, and repaired.
bool VerifyInside(os::ByteSource& image, uint64_t volumeOffset, const FatEntry& met,
                  const engine::RepairPlan& plan) {
  std::string error;
  std::optional<FatVolume> volume = FatVolume::Open(image, volumeOffset, error);
  if (!volume) return false;
  std::optional<FatEntry> entry = volume->EntryAt(met.entryOffset);
  std::vector<uint32_t> clusters;
  if (!entry || entry->size != plan.newLength || entry->firstCluster != met.firstCluster ||
      !volume->FileChain(entry->firstCluster, entry->size, clusters, error)) {
    return false;
  }
  FatFileSource file(*volume, std::move(clusters), entry->size);
  return engine::VerifyRepair(file, plan);
}

// One write of a change: a region, or regions close together with the
// bytes between them as they are.
struct Write {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// Regions less than this apart are written as one: a FAT's entries and
// FSInfo lie close together, and each write costs a round trip (to QEMU's
// server for a virtual disk, which also reads around a piece that is not
// whole sectors).
constexpr uint64_t kJoinedGap = 4096;

// The writes that carry out `regions` (sorted, not overlapping): the bytes
// between two joined regions read from `image` as they are now, so that a
// write cut short anywhere leaves only journaled bytes changed. Where they
// cannot be read, each region is written alone.
template <typename Image>
std::vector<Write> Coalesced(Image& image, const std::vector<engine::JournalRegion>& regions) {
  std::vector<Write> writes;
  for (const engine::JournalRegion& region : regions) {
    if (!writes.empty()) {
      Write& last = writes.back();
      const uint64_t end = last.offset + last.bytes.size();
      if (region.offset >= end && region.offset - end <= kJoinedGap &&
          last.bytes.size() + (region.offset - end) + region.after.size() <= (1u << 20)) {
        std::vector<uint8_t> gap(static_cast<size_t>(region.offset - end));
        if (gap.empty() || ReadFully(image, end, gap.data(), gap.size())) {
          last.bytes.insert(last.bytes.end(), gap.begin(), gap.end());
          last.bytes.insert(last.bytes.end(), region.after.begin(), region.after.end());
          continue;
        }
      }
    }
    writes.push_back({region.offset, region.after});
  }
  return writes;
}

// The file read again through a fresh reading of its entry and chain: the
// original's bytes, whole.
bool VerifyRestored(os::ByteSource& image, uint64_t volumeOffset, const FatEntry& met,
                    os::ByteSource& original) {
  std::string error;
  std::optional<FatVolume> volume = FatVolume::Open(image, volumeOffset, error);
  if (!volume) return false;
  std::optional<FatEntry> entry = volume->EntryAt(met.entryOffset);
  std::vector<uint32_t> clusters;
  if (!entry || entry->firstCluster != met.firstCluster ||
      !volume->FileChain(entry->firstCluster, entry->size, clusters, error)) {
    return false;
  }
  FatFileSource file(*volume, std::move(clusters), entry->size);
  return SameBytes(file, original);
}

}  // namespace

bool PutBackGuest(os::GuestDisk& disk, const engine::Journal& journal) {
  // Only where each byte is the one before or after the cleaning: anything
  // else was written by something else since.
  for (const engine::JournalRegion& region : journal.regions) {
    std::vector<uint8_t> now(region.before.size());
    if (!ReadFully(disk, region.offset, now.data(), now.size())) return false;
    for (size_t i = 0; i < now.size(); ++i) {
      if (now[i] != region.before[i] && now[i] != region.after[i]) return false;
    }
  }
  for (const engine::JournalRegion& region : journal.regions) {
    const uint32_t length = static_cast<uint32_t>(region.before.size());
    if (disk.WriteAt(region.offset, region.before.data(), length) != length) return false;
  }
  return disk.Flush();
}

bool FatVolumeCleaner::VolumeSound(std::string& why) {
  // The whole volume once, on the FAT the walk keeps.
  if (verdict_ == Verdict::Unchecked) {
    std::string error;
    verdict_ = walked_.CheckForRepair(error) ? Verdict::Sound : Verdict::Damaged;
    damage_ = "its file system is damaged: " + error;
  }
  why = damage_;
  return verdict_ == Verdict::Sound;
}

engine::RepairOutcome FatVolumeCleaner::Clean(const FatEntry& met, const KeepOriginal& keep) {
  using engine::RepairOutcome;
  using engine::RepairStatus;
  std::string error;
  if (!VolumeSound(error)) return {RepairStatus::Refused, error};
  std::vector<uint32_t> metChain;
  if (!walked_.FileChain(met.firstCluster, met.size, metChain, error)) {
    return {RepairStatus::Refused, error};
  }
  const uint64_t volumeOffset = walked_.geometry().volumeOffset;
  bool notKept = false;
  RepairOutcome outcome = OnImageForWriting(
      home_, settings_.faults, [&](auto& image, engine::Journal& journal, const auto& putBack) {
        engine::RepairPlan planned;
        return Transact(
            image, journal, putBack,
            [&](auto& opened) {
              ImagePlanResult result =
                  PlanImageRepair(opened, volumeOffset, met, settings_.plan, &metChain);
              // The original is kept (and read back) before anything is written.
              if (result.ok() && keep) {
                FatFileSource original(walked_, metChain, met.size);
                if (!keep(original)) {
                  notKept = true;
                  result.refusal = "no backup of it could be kept";
                }
              }
              if (result.ok()) planned = result.plan.file;
              return result;
            },
            [&](auto& opened) { return VerifyInside(opened, volumeOffset, met, planned); });
      });
  if (notKept) outcome.status = RepairStatus::NotDone;
  return outcome;
}

engine::RestoreOutcome FatVolumeCleaner::Restore(const FatEntry& met, os::ByteSource& original,
                                                 bool force) {
  using engine::RestoreStatus;
  std::string error;
  std::vector<uint32_t> metChain;
  if (!walked_.FileChain(met.firstCluster, met.size, metChain, error)) {
    return {RestoreStatus::NotDone, error};
  }
  {
    FatFileSource now(walked_, metChain, met.size);
    if (SameBytes(now, original)) return {RestoreStatus::AlreadyThere, ""};
    if (!force && !engine::IsCleanFormOf(now, original)) return {RestoreStatus::ChangedSince, ""};
  }
  if (!VolumeSound(error)) return {RestoreStatus::NotDone, error};
  const uint64_t volumeOffset = walked_.geometry().volumeOffset;
  const engine::RepairOutcome outcome = OnImageForWriting(
      home_, settings_.faults, [&](auto& image, engine::Journal& journal, const auto& putBack) {
        return Transact(
            image, journal, putBack,
            [&](auto& opened) {
              return PlanImageRestore(opened, volumeOffset, met, metChain, original);
            },
            [&](auto& opened) { return VerifyRestored(opened, volumeOffset, met, original); });
      });
  if (outcome.status == engine::RepairStatus::Cleaned) return {RestoreStatus::Restored, ""};
  return {RestoreStatus::NotDone, outcome.detail};
}

template <typename Image, typename PutBack, typename Plan, typename Verify>
engine::RepairOutcome FatVolumeCleaner::Transact(Image& file, engine::Journal& journal,
                                                 const PutBack& putBack, const Plan& plan,
                                                 const Verify& verify) {
  using engine::RepairOutcome;
  using engine::RepairStatus;
  os::WriteFaults* faults = settings_.faults;
  const os::Folder& folder = *home_.folder;

  ImagePlanResult planned = plan(file);
  if (!planned.ok()) return {RepairStatus::Refused, planned.refusal};

  journal.regions = planned.plan.regions;
  const std::string journalName = engine::JournalPathFor(home_.name);
  os::File held;
  if (!engine::WriteJournal(folder, journalName, journal, faults, held)) {
    return {RepairStatus::NotDone, "no journal can be written beside the image"};
  }

  // From here on every way out either commits or undoes by the journal; an
  // undone image is checked whole again before the next cleaning.
  auto undo = [&](const char* why) {
    verdict_ = Verdict::Unchecked;
    if (putBack(journal)) engine::RemoveJournal(folder, journalName, held, faults);
    return RepairOutcome{RepairStatus::NotDone, why};
  };
  for (const Write& write : Coalesced(file, journal.regions)) {
    const uint32_t length = static_cast<uint32_t>(write.bytes.size());
    if (file.WriteAt(write.offset, write.bytes.data(), length) != length) {
      return undo("the image could not be written (is the disk full?)");
    }
  }
  if (!file.Flush()) return undo("the image could not be written (is the disk full?)");
  try {
    if (!ReadBack(file, journal.regions) || !verify(file)) {
      return undo("the repaired file did not verify");
    }
  } catch (const std::bad_alloc&) {
    return undo("too large to verify here: out of memory");
  }
  // The commit: while the journal is there, the next run undoes the change.
  if (!folder.RemoveHeld(journalName, held, faults)) return undo("its journal cannot be removed");
  folder.Flush(faults);
  for (const auto& [cluster, value] : planned.plan.fatChanges) walked_.NoteFatEntry(cluster, value);
  return {RepairStatus::Cleaned, ""};
}

}  // namespace inside
