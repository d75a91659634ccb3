// SPDX-License-Identifier: GPL-2.0-or-later
#include "ntfs/channel.h"

namespace ntfs_helper {

// The head then the body go out through stdio and are flushed, so the other side gets the whole
// message; false if any write or the flush falls short.
bool Channel::Send(inside::ntfs::Type type, const std::vector<uint8_t>& body) {
  const std::array<uint8_t, 8> head = inside::ntfs::Head(type, static_cast<uint32_t>(body.size()));
  return std::fwrite(head.data(), 1, head.size(), out_) == head.size() &&
         (body.empty() || std::fwrite(body.data(), 1, body.size(), out_) == body.size()) &&
         std::fflush(out_) == 0;
}

// Same framing as the parent's Receive: a short head, a bad head or a short body gives nullopt.
std::optional<inside::ntfs::Message> Channel::Receive() {
  std::array<uint8_t, 8> head{};
  if (std::fread(head.data(), 1, head.size(), in_) != head.size()) return std::nullopt;
  const auto parsed = inside::ntfs::ReadHead(head);
  if (!parsed) return std::nullopt;
  inside::ntfs::Message message;
  message.type = parsed->first;
  message.body.resize(parsed->second);
  if (!message.body.empty() &&
      std::fread(message.body.data(), 1, message.body.size(), in_) != message.body.size()) {
    return std::nullopt;
  }
  return message;
}

}  // namespace ntfs_helper
