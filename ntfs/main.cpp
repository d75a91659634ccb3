// SPDX-License-Identifier: GPL-2.0-or-later
// krizclean-ntfs: cleans one file inside an NTFS volume for krizclean, which
// runs it. It is spoken to over its standard input and output (one socket;
// inside/ntfs_protocol.h), reads the volume only through krizclean, and
// writes nothing itself: it answers with the change its cleaning makes.
// Licensed GPL-2.0-or-later, as the library it links.
#include <cstdio>
#include <string>

#include "inside/ntfs_protocol.h"
#include "ntfs/channel.h"
#include "ntfs/clean_file.h"
#include "ntfs/library.h"

namespace {

using inside::ntfs::Result;
using inside::ntfs::Type;

int Answer(ntfs_helper::Channel& channel, const Result& result) {
  return channel.Send(Type::Result, inside::ntfs::Encode(result)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr,
                 "%s: run by krizclean to clean files inside NTFS volumes; not to be run by hand\n",
                 argv[0]);
    return 2;
  }
  // The library's own messages would reach krizclean's terminal: what went
  // wrong is answered instead.
  ntfs_log_set_handler(ntfs_log_handler_null);
  ntfs_helper::Channel channel(stdin, stdout);
  std::optional<inside::ntfs::Message> first = channel.Receive();
  if (!first || first->type != Type::Hello) return 1;
  std::optional<inside::ntfs::Hello> hello = inside::ntfs::DecodeHello(first->body);
  if (!hello || hello->version != inside::ntfs::kVersion) {
    return Answer(channel,
                  {Result::Status::Failed,
                   "krizclean-ntfs speaks version " + std::to_string(inside::ntfs::kVersion) +
                       " of its protocol, and was asked for another: it does not belong "
                       "with this krizclean",
                   {}});
  }
  std::optional<inside::ntfs::Message> second = channel.Receive();
  if (!second || (second->type != Type::Repair && second->type != Type::Restore)) return 1;
  std::optional<inside::ntfs::Repair> repair = inside::ntfs::DecodeRepair(second->body);
  if (!repair) return Answer(channel, {Result::Status::Failed, "a repair it cannot read", {}});
  ntfs_helper::Overlay overlay(channel, hello->volumeSize);
  const ntfs_helper::Change change = second->type == Type::Restore
                                         ? ntfs_helper::Change::PutOriginalBack
                                         : ntfs_helper::Change::Clean;
  return Answer(channel, ntfs_helper::CleanFile(overlay, *repair, change));
}
