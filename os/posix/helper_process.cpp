/*
 * Runs a program as a child process whose standard input and output are both one end of a Unix
 * stream socket pair, and talks to it through the other end. Start builds the argument list,
 * forks, and in the child ties its life to the parent, gives it its own process group and execs
 * the program. Send and Receive move exactly the bytes asked for. Finish closes the parent's end
 * and reaps the child for its exit code; the destructor kills and reaps a child that Finish did
 * not.
 */
#include "os/helper_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace os {

struct HelperProcess::State {
  int socket = -1;
  pid_t child = -1;
};

HelperProcess::HelperProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

HelperProcess::~HelperProcess() {
  if (state_->socket >= 0) ::close(state_->socket);
  if (state_->child > 0) {
    ::kill(state_->child, SIGKILL);
    int status = 0;
    // Retries only when interrupted; reaping the killed child keeps it from staying a zombie.
    while (::waitpid(state_->child, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::unique_ptr<HelperProcess> HelperProcess::Start(const std::string& program,
                                                    const std::vector<std::string>& arguments,
                                                    std::string& error) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = "no socket for it can be made";
    return nullptr;
  }
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers point into words, which stays unchanged until execv, so argv holds valid strings.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only what is safe between fork and exec. It dies with us, and keeps
    // out of our terminal's process group (a Ctrl+C is ours to handle).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took hold, no death signal will ever come, so the child
    // gives up at once.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    ::dup2(pair[1], 0);
    ::dup2(pair[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pair[1]);
  if (child < 0) {
    ::close(pair[0]);
    error = "it cannot be started";
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->socket = pair[0];
  state->child = child;
  return std::unique_ptr<HelperProcess>(new HelperProcess(std::move(state)));
}

bool HelperProcess::Send(const void* bytes, size_t length) {
  const auto* p = static_cast<const char*>(bytes);
  while (length > 0) {
    // With MSG_NOSIGNAL, a helper that has closed its end makes send fail here instead of raising
    // SIGPIPE.
    const ssize_t n = ::send(state_->socket, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool HelperProcess::Receive(void* bytes, size_t length) {
  auto* p = static_cast<char*>(bytes);
  while (length > 0) {
    const ssize_t n = ::recv(state_->socket, p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the helper closed its end before all length bytes arrived; the buffer then holds
    // only part of them.
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

int HelperProcess::Finish() {
  if (state_->socket >= 0) {
    ::close(state_->socket);
    state_->socket = -1;
  }
  if (state_->child <= 0) return -1;
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(state_->child, &status, 0)) < 0 && errno == EINTR) {
  }
  state_->child = -1;
  // A child killed by a signal gives -1, as a failed wait does.
  if (got < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace os
