// SPDX-License-Identifier: GPL-2.0-or-later
// The helper's end of the socket to krizclean: its standard input and
// output, one socket both.
#pragma once

#include <cstdio>
#include <optional>
#include <vector>

#include "inside/ntfs_protocol.h"

namespace ntfs_helper {

class Channel {
 public:
  Channel(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}
  bool Send(inside::ntfs::Type type, const std::vector<uint8_t>& body);
  // The next whole message; nullopt at the end or on a broken one.
  std::optional<inside::ntfs::Message> Receive();

 private:
  std::FILE* in_;
  std::FILE* out_;
};

}  // namespace ntfs_helper
