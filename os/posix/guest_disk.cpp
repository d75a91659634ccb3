#include "os/guest_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <libnbd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "os/lazy_library.h"

extern "C" char** environ;

namespace os {
namespace {

constexpr const char* kSocket = "disk.sock";
constexpr const char* kErrors = "errors";
// One NBD request carries no more than this (QEMU's server takes 32 MiB).
constexpr uint32_t kMaxRequest = 16u << 20;
// How long the server may take to end after we left.
constexpr auto kEndTimeout = std::chrono::seconds(20);
// What is read from the server is kept in blocks of kBlock bytes.
constexpr uint64_t kBlock = 1u << 20;
constexpr size_t kCachedBlocks = 16;  // 16 MiB
constexpr uint64_t kNoBlock = UINT64_MAX;
constexpr uintptr_t kHugePage = 2u << 20;
constexpr size_t kNoSlot = SIZE_MAX;

// A JSON string, for QEMU's json: pseudo-protocol.
std::string JsonString(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The descriptor a /proc/self/fd/N path names (the rest after it, if any, is
// a name inside that folder); -1 when it names none.
int DescriptorIn(const std::string& path) {
  static constexpr char kPrefix[] = "/proc/self/fd/";
  if (path.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return -1;
  int fd = 0;
  size_t i = sizeof kPrefix - 1;
  if (i >= path.size() || path[i] < '0' || path[i] > '9') return -1;
  for (; i < path.size() && path[i] >= '0' && path[i] <= '9'; ++i) {
    fd = fd * 10 + (path[i] - '0');
    if (fd > 1 << 20) return -1;
  }
  return fd;
}

// The private folder: made by mkdtemp (mode 0700, a name nobody else had).
std::string MakePrivateFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string folder = base != nullptr && base[0] == '/' && std::strlen(base) < 60 ? base : "/tmp";
  folder += "/krizclean-disk-XXXXXX";
  std::vector<char> name(folder.begin(), folder.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return std::string();
  return std::string(name.data());
}

// QEMU's message, on one line, without its program name.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  for (const char* prefix : {"qemu-nbd: ", "Failed to blk_new_open "}) {
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, strlen(prefix));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

struct GuestDisk::State {
  // What was read, a block at a time: a walk reads many small pieces, and
  // each request is a round trip to the server. Only we write the disk
  // (QEMU's lock holds others off), and each write goes through here too.
  struct Block {
    uint64_t index = kNoBlock;
    uint64_t used = 0;  // when last read, for eviction
    // Room for a block in `arena`, never filled but by a read (nothing
    // zeroes it first), and the length read into it.
    char* bytes = nullptr;
    size_t length = 0;
    bool ahead = false;  // read ahead, and not looked at yet
  };
  std::vector<Block> cache;
  uint64_t clock = 0;
  // The blocks' room, in pages of 2 MiB where the system gives them: a
  // block read into fresh room of small pages took a fault a page, a tenth
  // of a scan's time in a virtual machine.
  char* arena = nullptr;
  void* mapped = MAP_FAILED;
  size_t mappedLength = 0;
  uint64_t lastFetched = kNoBlock;

  // A walk reads a volume's folders and files mostly in the order they lie
  // in: once two blocks in a row were fetched, the next one is asked for
  // before it is wanted, so that the server reads it from the image while
  // we work on the one before. One at most is in flight, and anything else
  // done through the connection waits for it first (a write never passes a
  // read of the same block).
  int64_t aheadCookie = -1;
  size_t aheadSlot = 0;
  uint64_t aheadIndex = kNoBlock;

  nbd_handle* nbd = nullptr;
  pid_t server = -1;
  int errors = -1;  // the server's standard error: a file that has no name

  // A block's room to read into: a new one while there are fewer than
  // kCachedBlocks, else the least recently used (never the one in flight);
  // kNoSlot when there is no memory for them (nothing is thrown through the
  // library that asked for the read).
  size_t Slot() {
    // Room for all of them at once: a block in hand stays where it is while
    // the next one is asked for.
    cache.reserve(kCachedBlocks);
    if (arena == nullptr) {
      mappedLength = kCachedBlocks * kBlock + kHugePage;
      mapped =
          ::mmap(nullptr, mappedLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) return kNoSlot;
      const auto at = reinterpret_cast<uintptr_t>(mapped);
      arena = static_cast<char*>(mapped) + (kHugePage - at % kHugePage) % kHugePage;
      ::madvise(arena, kCachedBlocks * kBlock, MADV_HUGEPAGE);
    }
    if (cache.size() < kCachedBlocks) {
      cache.emplace_back().bytes = arena + cache.size() * kBlock;
      return cache.size() - 1;
    }
    size_t oldest = kCachedBlocks;
    for (size_t i = 0; i < cache.size(); ++i) {
      if (aheadCookie >= 0 && i == aheadSlot) continue;
      if (oldest == kCachedBlocks || cache[i].used < cache[oldest].used) oldest = i;
    }
    return oldest;
  }

  // Waits for the block read ahead, if one is in flight; it is kept when it
  // came whole, and forgotten otherwise (read again when it is wanted, so
  // that a failure is the caller's to see).
  void Settle() {
    if (aheadCookie < 0) return;
    int done = 0;
    while ((done = nbd_aio_command_completed(nbd, static_cast<uint64_t>(aheadCookie))) == 0) {
      if (nbd_poll(nbd, -1) == -1) {
        done = -1;
        break;
      }
    }
    Block& block = cache[aheadSlot];
    block.index = done == 1 ? aheadIndex : kNoBlock;
    block.used = done == 1 ? ++clock : 0;
    block.ahead = done == 1;
    aheadCookie = -1;
  }

  // Asks for block `index` of a disk of `size` bytes ahead of need, unless
  // one is in flight, it is held already or the disk ends before it.
  void ReadAhead(uint64_t index, uint64_t size) {
    if (aheadCookie >= 0 || index >= (size + kBlock - 1) / kBlock) return;
    for (const Block& block : cache) {
      if (block.index == index) return;
    }
    const size_t slot = Slot();
    if (slot == kNoSlot) return;
    Block& block = cache[slot];
    const uint64_t start = index * kBlock;
    block.index = kNoBlock;
    block.length = static_cast<size_t>(std::min<uint64_t>(kBlock, size - start));
    const int64_t cookie =
        nbd_aio_pread(nbd, block.bytes, block.length, start, NBD_NULL_COMPLETION, 0);
    if (cookie == -1) return;
    aheadCookie = cookie;
    aheadSlot = slot;
    aheadIndex = index;
  }

  ~State() {
    if (nbd != nullptr) {
      Settle();
      nbd_shutdown(nbd, 0);
      nbd_close(nbd);
    }
    if (server > 0) {
      // Without its client the server ends by itself (it serves one); one
      // that hangs is killed.
      const auto until = std::chrono::steady_clock::now() + kEndTimeout;
      int status = 0;
      while (::waitpid(server, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          ::kill(server, SIGKILL);
          ::waitpid(server, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (errors >= 0) ::close(errors);
    // After the connection: nothing reads into the blocks any more.
    if (mapped != MAP_FAILED) ::munmap(mapped, mappedLength);
  }

  std::string Errors() const {
    std::array<char, 4096> text{};
    ssize_t got = errors < 0 ? -1 : ::pread(errors, text.data(), text.size() - 1, 0);
    return got > 0 ? OneLine(std::string(text.data(), static_cast<size_t>(got))) : std::string();
  }
};

namespace {

// Descriptors of our own, closed when this goes.
struct Descriptors {
  std::vector<int> fds;
  int Keep(int fd) {
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
  ~Descriptors() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

// The server's listening socket and our connection to it, made in the
// private folder and already gone from it: the socket is bound there (mode
// 0700, ours alone), we connect, and the name and the folder are removed
// before the server starts. Nothing is left on the disk however we end.
bool Rendezvous(Descriptors& own, int& listener, int& client, int& errors) {
  const std::string folder = MakePrivateFolder();
  if (folder.empty()) return false;
  const std::string path = folder + "/" + kSocket;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  bool made = path.size() < sizeof address.sun_path;
  if (made) std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  listener = made ? own.Keep(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) : -1;
  client = listener >= 0 ? own.Keep(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) : -1;
  made = client >= 0 &&
         ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
         ::listen(listener, 1) == 0 &&
         ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::unlink(path.c_str());
  const std::string errorsPath = folder + "/" + kErrors;
  errors =
      made ? ::open(errorsPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
           : -1;
  ::unlink(errorsPath.c_str());
  ::rmdir(folder.c_str());
  return made && errors >= 0;
}

// Whether every regular file (or block device) the server holds open is one
// of `files`, or its own standard error. QEMU opens a VMDK's descriptor and
// extents by their names in the image's folder, after we checked them: what
// it holds is compared with what was checked, so that a name changed in
// between (a link put in an extent's place, a descriptor rewritten to name
// a file elsewhere) is found before the first write.
bool HoldsOnly(pid_t server, const std::vector<FileIdentity>& files, int errors) {
  struct stat own {};
  if (::fstat(errors, &own) != 0) return false;
  const std::string held = "/proc/" + std::to_string(server) + "/fd";
  DIR* folder = ::opendir(held.c_str());
  if (folder == nullptr) return false;
  bool only = true;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    struct stat file {};
    // Through the descriptor's link, to the file it holds.
    if (::fstatat(::dirfd(folder), entry->d_name, &file, 0) != 0) {
      if (errno == ENOENT) continue;  // closed since it was listed
      only = false;
      break;
    }
    if (!S_ISREG(file.st_mode) && !S_ISBLK(file.st_mode)) continue;
    if (file.st_dev == own.st_dev && file.st_ino == own.st_ino) continue;
    const bool checked = std::any_of(files.begin(), files.end(), [&file](const FileIdentity& f) {
      return f.device == static_cast<uint64_t>(file.st_dev) &&
             f.inode == static_cast<uint64_t>(file.st_ino);
    });
    if (!checked) {
      only = false;
      break;
    }
  }
  ::closedir(folder);
  return only;
}

// A descriptor number written out, without the C library (after fork).
void PutNumber(char* out, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 23);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}

}  // namespace

GuestDisk::GuestDisk(std::unique_ptr<State> state, uint64_t size, bool writable)
    : state_(std::move(state)), size_(size), writable_(writable) {}

GuestDisk::~GuestDisk() = default;

int64_t GuestDisk::ServerId() const { return state_ ? state_->server : -1; }

std::unique_ptr<GuestDisk> GuestDisk::Open(const GuestDiskSpec& spec, Failure& failure,
                                           std::string& error) {
  failure = Failure::NoServer;
  error.clear();
  if (spec.layers.empty()) {
    error = "no image";
    return nullptr;
  }
  auto state = std::make_unique<State>();
  Descriptors own;
  int listener = -1;
  int client = -1;
  const int null = own.Keep(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null < 0 || !Rendezvous(own, listener, client, state->errors)) {
    error = "no private socket for its server can be made";
    return nullptr;
  }

  // Every layer's driver named, and its file given by the path the caller
  // chose (its descriptor moved above the ones the server is started with),
  // the one below the last layer none: QEMU probes nothing and follows no
  // name that an image holds.
  std::vector<int> inherited;
  std::string options = "null";
  // Read-only beside a writer: QEMU's locks are not asked for (a scan only).
  const char* locking = !spec.writable && spec.shareWithWriter ? "off" : "on";
  for (auto layer = spec.layers.rbegin(); layer != spec.layers.rend(); ++layer) {
    std::string path = layer->path;
    if (int fd = DescriptorIn(path); fd >= 0) {
      const int moved = own.Keep(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
      if (moved < 0) {
        error = "its file cannot be handed to its server";
        return nullptr;
      }
      const size_t end = path.find('/', sizeof "/proc/self/fd/" - 1);
      path = "/proc/self/fd/" + std::to_string(moved) +
             (end == std::string::npos ? std::string() : path.substr(end));
      inherited.push_back(moved);
    }
    options = "{\"driver\":" + JsonString(layer->format) +
              ",\"file\":{\"driver\":\"file\",\"locking\":\"" + locking +
              "\",\"filename\":" + JsonString(path) + "},\"backing\":" + options + "}";
  }
  options = "json:" + options;
  const std::string server = spec.server.empty() ? "qemu-nbd" : spec.server;
  std::vector<std::string> arguments = {server, "--shared=1", "--cache=writeback"};
  if (!spec.writable) arguments.push_back("--read-only");
  arguments.push_back(options);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Started by socket activation: its listening socket is descriptor 3.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "LISTEN_", 7) != 0) environment.emplace_back(*entry);
  }
  environment.emplace_back("LISTEN_FDS=1");
  std::array<char, 48> listenPid{};
  std::memcpy(listenPid.data(), "LISTEN_PID=", 11);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(listenPid.data());
  envp.push_back(nullptr);
  const int errors = state->errors;

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only what is safe between fork and exec. The server dies with us, and
    // keeps out of our terminal's process group (a Ctrl+C is ours to handle).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(errors, 2);
    ::dup2(listener, 3);
    for (int fd : inherited) ::fcntl(fd, F_SETFD, 0);
    PutNumber(listenPid.data() + 11, static_cast<long>(::getpid()));
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (child < 0) {
    error = "its server cannot be started";
    return nullptr;
  }
  state->server = child;
  // The listening socket is the server's alone: a server that ended leaves
  // our connection closed, not waiting.
  for (int& fd : own.fds) {
    if (fd == listener) {
      ::close(fd);
      fd = -1;
    }
  }

  // Our libraries too are loaded while the server starts.
  if (spec.whileStarting) spec.whileStarting();
  if (std::optional<std::string> missing = LoadLibraryOnce(KRIZ_NBD_SONAME)) {
    error = *missing;
    ::kill(child, SIGKILL);
    return nullptr;
  }

  // The server answers once it has opened the image; when QEMU refused, it
  // has ended, with a message.
  state->nbd = nbd_create();
  if (state->nbd != nullptr) {
    // A format with sectors of its own asks for aligned requests; QEMU
    // serves any, reading and writing the sectors around a short one.
    nbd_set_strict_mode(state->nbd, nbd_get_strict_mode(state->nbd) & ~LIBNBD_STRICT_ALIGN);
    // No read buffer is looked at after a failed read (a block read in vain
    // is marked empty, a caller's is answered nullopt), so zeroing each one
    // before the read is wasted: it was a quarter of a scan's instructions.
    nbd_set_pread_initialize(state->nbd, false);
  }
  const int connection = state->nbd != nullptr ? ::dup(client) : -1;
  if (connection < 0 || nbd_connect_socket(state->nbd, connection) == -1) {
    const std::string said = nbd_get_error() != nullptr ? nbd_get_error() : "";
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + kEndTimeout;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    state->server = -1;
    error = state->Errors();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && error.empty()) {
      error = "qemu-nbd cannot be run (is qemu-utils installed?)";
    } else if (error.find(" lock") != std::string::npos) {
      failure = Failure::InUse;
    } else {
      failure = Failure::Refused;
      if (error.empty()) error = "its server does not answer: " + said;
    }
    return nullptr;
  }

  // The server has opened the disk, and has read or written nothing of it
  // yet for us.
  if (!HoldsOnly(child, spec.files, state->errors)) {
    failure = Failure::Changed;
    error = "a file it names changed while QEMU opened it";
    ::kill(child, SIGKILL);
    return nullptr;
  }

  const int64_t size = nbd_get_size(state->nbd);
  if (size < 0) {
    failure = Failure::Unreachable;
    error = "its server does not say its size";
    ::kill(child, SIGKILL);
    return nullptr;
  }
  if (spec.writable && (nbd_is_read_only(state->nbd) != 0 || nbd_can_flush(state->nbd) != 1)) {
    failure = Failure::Refused;
    error = "its server serves it read-only";
    ::kill(child, SIGKILL);
    return nullptr;
  }
  failure = Failure::None;
  return std::unique_ptr<GuestDisk>(
      new GuestDisk(std::move(state), static_cast<uint64_t>(size), spec.writable));
}

std::optional<uint32_t> GuestDisk::ReadAt(uint64_t offset, void* buffer, uint32_t length) {
  if (offset >= size_ || length == 0) return 0;
  const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(length, size_ - offset));
  auto* bytes = static_cast<char*>(buffer);
  if (wanted > kBlock) {
    // Large reads go straight to the server.
    state_->Settle();
    for (uint32_t done = 0; done < wanted;) {
      const uint32_t piece = std::min(wanted - done, kMaxRequest);
      if (nbd_pread(state_->nbd, bytes + done, piece, offset + done, 0) == -1) return std::nullopt;
      done += piece;
    }
    return wanted;
  }
  for (uint32_t done = 0; done < wanted;) {
    const uint64_t at = offset + done;
    const uint64_t index = at / kBlock;
    State::Block* block = nullptr;
    for (State::Block& cached : state_->cache) {
      if (cached.index == index) block = &cached;
    }
    if (block == nullptr && state_->aheadCookie >= 0) {
      state_->Settle();
      for (State::Block& cached : state_->cache) {
        if (cached.index == index) block = &cached;
      }
    }
    if (block == nullptr) {
      const size_t slot = state_->Slot();
      if (slot == kNoSlot) return std::nullopt;
      block = &state_->cache[slot];
      const uint64_t start = index * kBlock;
      block->length = static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - start));
      block->index = index;
      block->ahead = false;
      if (nbd_pread(state_->nbd, block->bytes, block->length, start, 0) == -1) {
        block->index = kNoBlock;
        return std::nullopt;
      }
      // The disk's first block counts as following none (the file system's
      // tables come after it).
      const bool inOrder =
          state_->lastFetched == kNoBlock ? index == 0 : index == state_->lastFetched + 1;
      state_->lastFetched = index;
      block->used = ++state_->clock;
      if (inOrder) state_->ReadAhead(index + 1, size_);
    } else if (block->ahead) {
      // The walk went on into the block read ahead: the next one follows.
      block->ahead = false;
      state_->lastFetched = index;
      block->used = ++state_->clock;
      state_->ReadAhead(index + 1, size_);
    }
    block->used = ++state_->clock;
    const uint64_t within = at - index * kBlock;
    const uint32_t piece =
        static_cast<uint32_t>(std::min<uint64_t>(wanted - done, block->length - within));
    std::memcpy(bytes + done, block->bytes + within, piece);
    done += piece;
  }
  return wanted;
}

std::optional<uint32_t> GuestDisk::WriteAt(uint64_t offset, const void* buffer, uint32_t length) {
  if (!writable_ || offset > size_ || length > size_ - offset) return std::nullopt;
  state_->Settle();
  const auto* bytes = static_cast<const char*>(buffer);
  for (uint32_t done = 0; done < length;) {
    const uint32_t piece = std::min(length - done, kMaxRequest);
    const uint64_t at = offset + done;
    const bool written = nbd_pwrite(state_->nbd, bytes + done, piece, at, 0) != -1;
    // Cached blocks that the write touches take its bytes once the server
    // has taken them (a cleaning reads back what it wrote, and would fetch
    // every such block again); after a write that failed they are
    // forgotten, and read again from the server.
    for (State::Block& cached : state_->cache) {
      const uint64_t start = cached.index * kBlock;
      if (cached.index == kNoBlock || start >= at + piece || at >= start + cached.length) {
        continue;
      }
      if (!written) {
        cached.index = kNoBlock;
        continue;
      }
      const uint64_t from = std::max(start, at);
      const uint64_t to = std::min<uint64_t>(start + cached.length, at + piece);
      std::memcpy(cached.bytes + (from - start), bytes + done + (from - at), to - from);
    }
    if (!written) return std::nullopt;
    done += piece;
  }
  return length;
}

bool GuestDisk::Flush() {
  if (!writable_) return false;
  state_->Settle();
  return nbd_flush(state_->nbd, 0) != -1;
}

}  // namespace os
