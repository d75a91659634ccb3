// A virtual disk read and written through QEMU gives back, byte for byte,
// what a plain file would: reads in small pieces across blocks (the block
// after them read ahead while they are used), writes into a block that is
// still on its way, and the disk's short last block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/guest_disk.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

constexpr uint32_t kMiB = 1u << 20;
// Six blocks and part of a seventh.
constexpr uint32_t kDiskSize = 6 * kMiB + 1536;

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> bytes(kDiskSize);
  for (uint32_t i = 0; i < kDiskSize; ++i) bytes[i] = static_cast<uint8_t>((i * 7) ^ (i >> 13));
  return bytes;
}

int Run(const std::string& command) { return std::system(command.c_str()); }

struct Qcow2 {
  TempDir dir;
  std::string path = dir.File("disk.qcow2");
  os::File file;
  os::GuestDiskSpec spec;

  explicit Qcow2(const std::vector<uint8_t>& content) {
    const std::string raw = dir.File("disk.raw");
    WriteBytes(raw, content);
    EXPECT_EQ(Run("qemu-img convert -f raw -O qcow2 '" + raw + "' '" + path + "'"), 0);
  }

  std::unique_ptr<os::GuestDisk> Open(bool writable) {
    file = os::File::Open(path, writable ? os::Access::ReadWrite : os::Access::Read,
                          os::Share::ReadWrite, os::Disposition::OpenExisting);
    spec = {};
    spec.layers = {{file.PathToItself(), "qcow2"}};
    spec.files = {*file.Identity()};
    spec.writable = writable;
    os::GuestDisk::Failure failure = os::GuestDisk::Failure::None;
    std::string why;
    std::unique_ptr<os::GuestDisk> disk = os::GuestDisk::Open(spec, failure, why);
    EXPECT_TRUE(disk) << why;
    return disk;
  }

  std::vector<uint8_t> AsRaw() {
    const std::string back = dir.File("back.raw");
    EXPECT_EQ(Run("qemu-img convert -f qcow2 -O raw '" + path + "' '" + back + "'"), 0);
    return ReadBytes(back);
  }
};

// The whole disk read in pieces of `piece` bytes, in order.
std::vector<uint8_t> ReadAll(os::GuestDisk& disk, uint32_t piece) {
  std::vector<uint8_t> bytes(kDiskSize);
  for (uint32_t at = 0; at < kDiskSize; at += piece) {
    const uint32_t wanted = std::min(piece, kDiskSize - at);
    EXPECT_EQ(disk.ReadAt(at, bytes.data() + at, wanted), wanted) << at;
  }
  return bytes;
}

TEST(GuestDisk, ReadsInPiecesAndReadAheadGiveTheDiskAsItIs) {
  const std::vector<uint8_t> content = Pattern();
  Qcow2 image(content);
  std::unique_ptr<os::GuestDisk> disk = image.Open(false);
  ASSERT_TRUE(disk);
  ASSERT_EQ(disk->Size(), kDiskSize);
  for (uint32_t piece : {512u, 4096u + 3u, kMiB + 512u}) {
    EXPECT_EQ(ReadAll(*disk, piece), content) << "pieces of " << piece;
  }
  // Past the end: nothing; across it: what there is.
  std::vector<uint8_t> tail(4096);
  EXPECT_EQ(disk->ReadAt(kDiskSize, tail.data(), 4096), 0u);
  EXPECT_EQ(disk->ReadAt(kDiskSize - 100, tail.data(), 4096), 100u);
  EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 100, content.end() - 100));
}

TEST(GuestDisk, AWriteIntoTheBlockReadAheadIsWhatIsReadAndKept) {
  std::vector<uint8_t> expected = Pattern();
  Qcow2 image(expected);
  std::unique_ptr<os::GuestDisk> disk = image.Open(true);
  ASSERT_TRUE(disk);
  // Blocks 0, 1 and 2 read in order: block 3 is asked for ahead of need.
  std::vector<uint8_t> seen(3 * kMiB);
  for (uint32_t at = 0; at < 3 * kMiB; at += 4096) {
    ASSERT_EQ(disk->ReadAt(at, seen.data() + at, 4096), 4096u);
  }
  // Written while it may still be on its way, and across into block 4; then
  // into the last, short block.
  const std::vector<uint8_t> written(kMiB / 2 + kMiB, 0xA5);
  const uint32_t into = 3 * kMiB + kMiB / 2;
  ASSERT_EQ(disk->WriteAt(into, written.data(), static_cast<uint32_t>(written.size())),
            written.size());
  std::copy(written.begin(), written.end(), expected.begin() + into);
  const std::vector<uint8_t> last(1000, 0x5A);
  ASSERT_EQ(disk->WriteAt(kDiskSize - 1000, last.data(), 1000), 1000u);
  std::copy(last.begin(), last.end(), expected.end() - 1000);
  EXPECT_EQ(ReadAll(*disk, 4096), expected);
  ASSERT_TRUE(disk->Flush());
  disk.reset();
  EXPECT_EQ(image.AsRaw(), expected);
  // Read again by a new server, in order from the start.
  disk = image.Open(false);
  ASSERT_TRUE(disk);
  EXPECT_EQ(ReadAll(*disk, 512), expected);
}

}  // namespace
