// What krizclean and krizclean-ntfs say to each other: every message comes
// back as it was sent, and krizclean takes no answer that is not whole.
#include "inside/ntfs_protocol.h"

#include <gtest/gtest.h>

namespace {

using inside::ntfs::Result;

Result SampleResult() {
  Result result;
  result.status = Result::Status::Cleaned;
  result.reason = "";
  result.regions = {{4096, {1, 2, 3}, {4, 5, 6}}, {1u << 20, {7}, {8}}};
  return result;
}

TEST(NtfsProtocol, MessagesComeBackAsSent) {
  inside::ntfs::Repair repair;
  repair.mftNumber = 64;
  repair.sequence = 3;
  repair.size = 70000;
  repair.sha256.fill(0xAB);
  repair.writes = {{0, {'M', 'Z'}}, {300, {1, 2, 3, 4}}};
  repair.newLength = 60000;
  std::optional<inside::ntfs::Repair> back =
      inside::ntfs::DecodeRepair(inside::ntfs::Encode(repair));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->mftNumber, 64u);
  EXPECT_EQ(back->sequence, 3u);
  EXPECT_EQ(back->size, 70000u);
  EXPECT_EQ(back->sha256, repair.sha256);
  EXPECT_EQ(back->newLength, 60000u);
  ASSERT_EQ(back->writes.size(), 2u);
  EXPECT_EQ(back->writes[1].offset, 300u);
  EXPECT_EQ(back->writes[1].bytes, (std::vector<uint8_t>{1, 2, 3, 4}));

  std::optional<Result> result = inside::ntfs::DecodeResult(inside::ntfs::Encode(SampleResult()));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->regions.size(), 2u);
  EXPECT_EQ(result->regions[1].offset, 1u << 20);
  EXPECT_EQ(result->regions[0].after, (std::vector<uint8_t>{4, 5, 6}));
}

TEST(NtfsProtocol, AnswersThatAreNotWholeAreRefused) {
  const std::vector<uint8_t> whole = inside::ntfs::Encode(SampleResult());
  for (size_t length = 0; length < whole.size(); ++length) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(inside::ntfs::DecodeResult(cut)) << "cut to " << length;
  }
  std::vector<uint8_t> longer = whole;
  longer.push_back(0);
  EXPECT_FALSE(inside::ntfs::DecodeResult(longer));

  // A region whose old and new bytes differ in length, an empty one, a
  // status no helper sends, and a count of regions the body cannot hold
  // (never allocated for).
  Result uneven = SampleResult();
  uneven.regions[0].after.pop_back();
  Result empty = SampleResult();
  empty.regions[1].before.clear();
  empty.regions[1].after.clear();
  std::vector<uint8_t> status = whole;
  status[0] = 7;
  std::vector<uint8_t> count = whole;
  const size_t countAt = 4 + 4;  // after the status and the empty reason's length
  count[countAt] = count[countAt + 1] = count[countAt + 2] = count[countAt + 3] = 0xFF;
  for (const std::vector<uint8_t>& body :
       {inside::ntfs::Encode(uneven), inside::ntfs::Encode(empty), status, count}) {
    EXPECT_FALSE(inside::ntfs::DecodeResult(body));
  }
}

TEST(NtfsProtocol, HeadsOfUnknownTypesOrTooLongAreRefused) {
  EXPECT_TRUE(inside::ntfs::ReadHead(inside::ntfs::Head(inside::ntfs::Type::Data, 16)));
  EXPECT_TRUE(inside::ntfs::ReadHead(inside::ntfs::Head(inside::ntfs::Type::Restore, 16)));
  for (const auto& [type, length] : std::vector<std::pair<uint32_t, uint32_t>>{
           {0, 1}, {7, 1}, {4, inside::ntfs::kMaxBody + 1}, {0xFFFFFFFF, 0}}) {
    std::array<uint8_t, 8> head{};
    for (int i = 0; i < 4; ++i) {
      head[static_cast<size_t>(i)] = static_cast<uint8_t>(type >> (8 * i));
      head[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(length >> (8 * i));
    }
    EXPECT_FALSE(inside::ntfs::ReadHead(head)) << type << " " << length;
  }
  // A Hello without the magic is no Hello.
  std::vector<uint8_t> hello = inside::ntfs::Encode(inside::ntfs::Hello{1, 4096});
  hello[0] ^= 1;
  EXPECT_FALSE(inside::ntfs::DecodeHello(hello));
}

}  // namespace
