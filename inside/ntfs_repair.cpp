/*
 * Cleans or restores one file inside an NTFS volume of an image: a helper process works out the
 * change, and this code applies it as one journaled transaction. Clean and Restore each build a
 * protocol Repair (the file's record, sequence, size, hash of its current bytes, new length and
 * writes), then run Transact on the writable image. Transact starts the helper, sends Hello and
 * the change, serves its Reads from the volume until a Result comes, checks the returned regions
 * against the image, keeps the original, then journals, writes, flushes and reads back. Removing
 * the journal is the commit; a failure before that is undone through putBack.
 */
#include "inside/ntfs_repair.h"

#include <new>
#include <optional>

#include "engine/file_checks.h"
#include "inside/fat_volume.h"
#include "inside/image_for_writing.h"
#include "inside/ntfs_protocol.h"
#include "os/file.h"
#include "os/file_ops.h"
#include "os/helper_process.h"
#include "scan/sha256.h"

namespace inside {
namespace {

using engine::RepairOutcome;
using engine::RepairStatus;

constexpr const char* kHelperName = "krizclean-ntfs";

// The head goes first; an empty body sends the head alone.
bool Send(os::HelperProcess& helper, ntfs::Type type, const std::vector<uint8_t>& body) {
  const std::array<uint8_t, 8> head = ntfs::Head(type, static_cast<uint32_t>(body.size()));
  return helper.Send(head.data(), head.size()) &&
         (body.empty() || helper.Send(body.data(), body.size()));
}

// Nullopt for a short head, an unknown type, an oversized length or a short body; the body buffer
// is sized only after ReadHead has capped the length.
std::optional<ntfs::Message> Receive(os::HelperProcess& helper) {
  std::array<uint8_t, 8> head{};
  if (!helper.Receive(head.data(), head.size())) return std::nullopt;
  const auto parsed = ntfs::ReadHead(head);
  if (!parsed) return std::nullopt;
  ntfs::Message message;
  message.type = parsed->first;
  message.body.resize(parsed->second);
  if (!message.body.empty() && !helper.Receive(message.body.data(), message.body.size())) {
    return std::nullopt;
  }
  return message;
}

// The file's bytes as scanned, hashed: the helper cleans only a file that
// reads the same.
std::optional<std::array<uint8_t, 32>> HashOf(os::ByteSource& bytes, uint64_t size) {
  // Reads in 64 KiB pieces: a 100000-byte file is read as 65536 bytes, then 34464. A size of 0
  // reads nothing and hashes empty input.
  scan::Sha256 sha;
  std::vector<uint8_t> buffer(64 * 1024);
  for (uint64_t at = 0; at < size;) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size - at));
    if (!ReadFully(bytes, at, buffer.data(), piece)) return std::nullopt;
    sha.Add(buffer.data(), piece);
    at += piece;
  }
  return sha.Finish();
}

// Neither a file's original nor its cleaned form is held in memory past this.
constexpr uint64_t kMaxHeld = 256ull << 20;

// The file as the walk met it, for the helper to find it again by.
ntfs::Repair MetFile(const NtfsMet& met, const std::array<uint8_t, 32>& sha256) {
  // Carries only the file's identity and hash; the caller fills in newLength and the writes.
  ntfs::Repair repair;
  repair.mftNumber = met.mftNumber;
  repair.sequence = met.sequence;
  repair.size = met.size;
  repair.sha256 = sha256;
  return repair;
}

}  // namespace

RepairOutcome NtfsVolumeCleaner::Clean(const NtfsMet& met, os::ByteSource& bytes,
                                       const KeepOriginal& keep) {
  engine::PlanResult planned = settings_.plan(bytes);
  if (!planned.ok()) return {RepairStatus::Refused, planned.refusal};
  const engine::RepairPlan& plan = planned.plan;
  // A repair may shrink the file but never lengthen or empty it, and it must start from the size
  // the walk saw.
  if (plan.oldLength != met.size || plan.newLength == 0 || plan.newLength > plan.oldLength) {
    return {RepairStatus::Refused, "its repair does not fit its MFT record"};
  }
  std::optional<std::array<uint8_t, 32>> sha256;
  try {
    // HashOf's buffer can throw bad_alloc; that is caught and ends up as the same NotDone as a
    // failed read.
    sha256 = HashOf(bytes, met.size);
  } catch (const std::bad_alloc&) {
  }
  if (!sha256) return {RepairStatus::NotDone, "it cannot be read again"};
  ntfs::Repair repair = MetFile(met, *sha256);
  repair.newLength = plan.newLength;
  for (const engine::BytePatch& write : plan.writes) {
    repair.writes.push_back({write.offset, write.bytes});
  }
  return OnImageForWriting(
      home_, settings_.faults, [&](auto& image, engine::Journal& journal, const auto& putBack) {
        return Transact(image, ntfs::Type::Repair, repair, bytes, keep, journal, putBack);
      });
}

engine::RestoreOutcome NtfsVolumeCleaner::Restore(const NtfsMet& met, os::ByteSource& now,
                                                  os::ByteSource& original, bool force) {
  using engine::RestoreStatus;
  // The original is later read whole into one Write, so kMaxHeld bounds it.
  std::optional<uint64_t> originalSize = original.Size();
  if (!originalSize) return {RestoreStatus::NotDone, "its backup cannot be read"};
  if (*originalSize > kMaxHeld) {
    return {RestoreStatus::NotDone, "too large to put back inside NTFS here"};
  }
  ntfs::Repair repair;
  try {
    if (SameBytes(now, original)) return {RestoreStatus::AlreadyThere, ""};
    if (!force && !engine::IsCleanFormOf(now, original)) return {RestoreStatus::ChangedSince, ""};
    // The hash is of the file as it is now, which is what the helper will compare against, at the
    // size the walk met.
    std::optional<std::array<uint8_t, 32>> sha256 = HashOf(now, met.size);
    if (!sha256) return {RestoreStatus::NotDone, "it cannot be read again"};
    repair = MetFile(met, *sha256);
    // newLength is the original's size, so unlike Clean a Restore may lengthen the file.
    repair.newLength = *originalSize;
    ntfs::Write whole;
    whole.bytes.resize(static_cast<size_t>(*originalSize));
    if (!ReadFully(original, 0, whole.bytes.data(), whole.bytes.size())) {
      return {RestoreStatus::NotDone, "its backup cannot be read"};
    }
    repair.writes.push_back(std::move(whole));
  } catch (const std::bad_alloc&) {
    return {RestoreStatus::NotDone, "too large to put back here: out of memory"};
  }
  const RepairOutcome outcome = OnImageForWriting(
      home_, settings_.faults, [&](auto& image, engine::Journal& journal, const auto& putBack) {
        // No keep function is passed: a restore keeps no backup of the cleaned form.
        return Transact(image, ntfs::Type::Restore, repair, now, {}, journal, putBack);
      });
  switch (outcome.status) {
    case RepairStatus::Cleaned:
      return {RestoreStatus::Restored, ""};
    case RepairStatus::Refused:
      // A refusal from the helper means the journal was never written, hence the added words.
      return {RestoreStatus::NotDone, outcome.detail + "; nothing was written"};
    default:
      return {RestoreStatus::NotDone, outcome.detail};
  }
}

template <typename Image, typename PutBack>
RepairOutcome NtfsVolumeCleaner::Transact(Image& image, ntfs::Type change,
                                          const ntfs::Repair& repair, os::ByteSource& bytes,
                                          const KeepOriginal& keep, engine::Journal& journal,
                                          const PutBack& putBack) {
  os::WriteFaults* faults = settings_.faults;
  const os::Folder& folder = *home_.folder;
  std::optional<uint64_t> imageSize = image.Size();
  // Written as a subtraction so a large offset plus length cannot wrap past the check.
  if (!imageSize || volumeOffset_ > *imageSize || volumeLength_ > *imageSize - volumeOffset_) {
    return {RepairStatus::Refused, "its NTFS volume reaches past the end of the image"};
  }

  // The helper works out the whole change, reading the volume through us.
  std::string error;
  std::unique_ptr<os::HelperProcess> helper = os::HelperProcess::Start(helper_, {}, error);
  if (!helper) {
    return {RepairStatus::NotDone, std::string(kHelperName) + " cannot be run: " + error};
  }
  std::optional<ntfs::Result> result;
  if (Send(*helper, ntfs::Type::Hello, ntfs::Encode(ntfs::Hello{ntfs::kVersion, volumeLength_})) &&
      Send(*helper, change, ntfs::Encode(repair))) {
    // Anything but a Result or a decodable Read ends the exchange, and the missing result then
    // becomes NotDone.
    while (std::optional<ntfs::Message> message = Receive(*helper)) {
      if (message->type == ntfs::Type::Result) {
        result = ntfs::DecodeResult(message->body);
        break;
      }
      std::optional<ntfs::ReadRequest> read;
      if (message->type == ntfs::Type::Read) read = ntfs::DecodeRead(message->body);
      if (!read) break;
      // Only the volume's own bytes, and no more than one read's worth.
      std::vector<uint8_t> data;
      // A request beyond the volume, over kMaxRead, or whose image read fails is answered with an
      // empty Data, meaning the bytes cannot be read; volume offsets become image offsets by
      // adding volumeOffset_.
      if (read->length <= ntfs::kMaxRead && read->offset <= volumeLength_ &&
          read->length <= volumeLength_ - read->offset) {
        data.resize(read->length);
        if (!ReadFully(image, volumeOffset_ + read->offset, data.data(), data.size())) {
          data.clear();
        }
      }
      if (!Send(*helper, ntfs::Type::Data, data)) break;
    }
  }
  // Waits for the helper even after a Result; status 127 is reported as the helper not being
  // runnable.
  const int status = helper->Finish();
  if (!result) {
    return {RepairStatus::NotDone, std::string(kHelperName) + " ended without an answer" +
                                       (status == 127 ? " (it cannot be run)" : "")};
  }
  if (result->status == ntfs::Result::Status::Refused) {
    return {RepairStatus::Refused, result->reason};
  }
  if (result->status == ntfs::Result::Status::Failed) {
    return {RepairStatus::NotDone, std::string(kHelperName) + ": " + result->reason};
  }

  // Its regions: inside the volume, in order, none overlapping, and each
  // `before` what the image holds now.
  journal.regions.clear();
  uint64_t next = 0;
  for (ntfs::Region& region : result->regions) {
    const uint64_t length = region.before.size();
    // Regions must ascend without overlap: after one at 100 with length 8, `next` is 108, so a
    // region at 104 is refused.
    if (region.offset < next || region.offset > volumeLength_ ||
        length > volumeLength_ - region.offset) {
      return {RepairStatus::NotDone,
              std::string(kHelperName) + " answered a change outside the volume"};
    }
    next = region.offset + length;
    std::vector<uint8_t> now(region.before.size());
    if (!ReadFully(image, volumeOffset_ + region.offset, now.data(), now.size()) ||
        now != region.before) {
      return {RepairStatus::NotDone, "the image changed while its cleaning was worked out"};
    }
    // Journal offsets are image offsets, so putBack and a later run can undo without knowing the
    // volume.
    journal.regions.push_back(
        {volumeOffset_ + region.offset, std::move(region.before), std::move(region.after)});
  }

  // The original is kept (and read back) before anything is written.
  if (keep && !keep(bytes)) return {RepairStatus::NotDone, "no backup of it could be kept"};

  const std::string journalName = engine::JournalPathFor(home_.name);
  os::File held;
  if (!engine::WriteJournal(folder, journalName, journal, faults, held)) {
    return {RepairStatus::NotDone, "no journal can be written beside the image"};
  }
  // From here on every way out either commits or undoes by the journal.
  auto undo = [&](const char* why) {
    // The journal is removed only if putBack succeeded; otherwise it stays, so the next run undoes
    // the change.
    if (putBack(journal)) engine::RemoveJournal(folder, journalName, held, faults);
    return RepairOutcome{RepairStatus::NotDone, why};
  };
  for (const engine::JournalRegion& region : journal.regions) {
    // Each length fits 32 bits, because the whole Result body was capped at kMaxBody.
    const uint32_t length = static_cast<uint32_t>(region.after.size());
    if (image.WriteAt(region.offset, region.after.data(), length) != length) {
      return undo("the image could not be written (is the disk full?)");
    }
  }
  if (!image.Flush()) return undo("the image could not be written (is the disk full?)");
  for (const engine::JournalRegion& region : journal.regions) {
    std::vector<uint8_t> now(region.after.size());
    if (!ReadFully(image, region.offset, now.data(), now.size()) || now != region.after) {
      return undo("the repaired file did not verify");
    }
  }
  // The commit: while the journal is there, the next run undoes the repair.
  if (!folder.RemoveHeld(journalName, held, faults)) return undo("its journal cannot be removed");
  folder.Flush(faults);
  return {RepairStatus::Cleaned, ""};
}

}  // namespace inside
