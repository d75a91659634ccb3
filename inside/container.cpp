#include "inside/container.h"

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "engine/journal.h"
#include "inside/archive_reader.h"
#include "inside/container_libraries.h"
#include "os/directory.h"
#include "os/file.h"
#include "scan/handle_object.h"
#include "scan/outcome.h"

namespace inside {
namespace {

// Looks with `look` (an image reader, then an archive reader); what it
// holds taking more memory than there is is said, and the scan goes on with
// the next file.
// The libraries are loaded first unless `look` loads them itself, where
// it needs them.
template <typename Look>
LookResult Looked(const Look& look, const std::string& shown, bool reportIfNeither,
                  const Seams& seams, bool librariesFirst = true) {
  if (std::optional<std::string> missing =
          librariesFirst ? ContainerLibrariesMissing() : std::nullopt) {
    ReportNotScanned({shown, ""}, *missing, seams);
    return LookResult::Scanned;
  }
  LookResult result = LookResult::NotContainer;
  try {
    result = look();
  } catch (const std::bad_alloc&) {
    ReportNotScanned({shown, ""}, "too large: the rest of it was not scanned (out of memory)",
                     seams);
    return LookResult::Scanned;
  }
  if (result == LookResult::NotContainer && reportIfNeither) {
    ReportNotScanned({shown, ""}, "no file system or archive in it can be read", seams);
    return LookResult::Scanned;
  }
  return result;
}

// Whether the file begins with the mark of an archive that the archive
// reader knows (ZIP, cabinet, RAR, 7-Zip, gzip, bzip2, xz, LHA, tar). No
// boot sector or partition table begins so: they begin with a jump or
// code, and an ISO 9660 image with 32 KiB of its own.
bool BeginsAsArchive(os::File& file) {
  std::array<uint8_t, 264> start{};
  const std::optional<uint32_t> got = file.ReadAt(0, start.data(), start.size());
  if (!got) return false;
  const std::string_view head(reinterpret_cast<const char*>(start.data()), *got);
  using namespace std::string_view_literals;
  for (const std::string_view mark :
       {"PK\x03\x04"sv, "PK\x05\x06"sv, "MSCF"sv, "Rar!\x1a\x07"sv, "7z\xbc\xaf\x27\x1c"sv,
        "\x1f\x8b"sv, "BZh"sv, "\xfd\x37zXZ"sv}) {
    if (head.starts_with(mark)) return true;
  }
  // LHA: "-lh?-" or "-lz?-" after the header's size and sum; tar: "ustar"
  // at 257.
  if (head.size() >= 7 && head[2] == '-' && head[3] == 'l' && (head[4] == 'h' || head[4] == 'z') &&
      head[6] == '-') {
    return true;
  }
  return head.size() >= 262 && head.substr(257, 5) == "ustar";
}

}  // namespace

LookResult LookInside(const std::string& path, const std::string& shown, bool reportIfNeither,
                      bool namedByUser, const Seams& seams) {
  // The file is found once, in a folder held open: a link at `path` is
  // followed only when the user named it, so that the image and its journal
  // are the real file's; what is read and what a cleaning writes is then
  // the file opened here, whatever its name leads to later.
  ImageHome home;
  home.folder =
      std::make_shared<const os::Folder>(os::Folder::OpenParent(path, namedByUser, home.name));
  if (!home.folder->IsOpen()) {
    return Looked([] { return LookResult::NotContainer; }, shown, reportIfNeither, seams);
  }
  // An image whose cleaning was interrupted is put back before it is read.
  // A journal left as it is has its own status line; the image is still read
  // (and not written while the journal stands).
  // A scan that only reads leaves the journal and the image as they are,
  // and the image unscanned: half-way, its files are neither as they were
  // nor clean (said, and counted, by RecoverInterruptedRepair).
  bool halfway = false;
  scan::RecoverInterruptedRepair(*seams.scan, *home.folder, engine::JournalPathFor(home.name),
                                 shown, &halfway);
  if (halfway) {
    scan::RecordOutcomeFor(*seams.scan, shown, scan::ScanOutcome::CannotOpen);
    return LookResult::Scanned;
  }
  os::File image = home.folder->OpenFile(home.name, os::Access::Read, os::Share::ReadWrite);
  std::optional<os::FileIdentity> identity = image.Identity();
  std::string opened = image.PathToItself();
  if (!image.IsOpen() || !identity || opened.empty()) {
    return Looked([] { return LookResult::NotContainer; }, shown, reportIfNeither, seams);
  }
  home.identity = *identity;
  // A virtual machine's disk has the libraries loaded while QEMU starts;
  // ScanDiskImage loads them for anything else before it reads, and so
  // before any archive is read. A file that begins as an archive does is
  // read as one first (with the libraries loaded here): the library's look
  // for a file system in it would cost more than the archive (its image
  // alone clears 2 MiB), and finds none in all but a file made to be both.
  // Nothing is put back into an archive.
  const bool archiveFirst = seams.restore == nullptr && BeginsAsArchive(image);
  return Looked(
      [&] {
        if (archiveFirst) {
          if (std::optional<std::string> missing = ContainerLibrariesMissing()) {
            ReportNotScanned({shown, ""}, *missing, seams);
            return LookResult::Scanned;
          }
          const LookResult result = ScanArchive(opened, shown, seams);
          if (result != LookResult::NotContainer) return result;
        }
        LookResult result = ScanDiskImage(opened, &home, shown, seams);
        if (seams.restore != nullptr || archiveFirst) return result;
        return result == LookResult::NotContainer ? ScanArchive(opened, shown, seams) : result;
      },
      shown, reportIfNeither, seams, false);
}

LookResult LookInsideBytes(std::span<const uint8_t> bytes, const std::string& shown,
                           bool reportIfNeither, const Seams& seams) {
  return Looked(
      [&] {
        LookResult result = ScanDiskImageBytes(bytes, shown, seams);
        return result == LookResult::NotContainer ? ScanArchiveBytes(bytes, shown, seams) : result;
      },
      shown, reportIfNeither, seams);
}

}  // namespace inside
