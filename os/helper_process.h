// A helper program of ours run as a child, spoken to over a private socket
// pair that is its standard input and output (its standard error is ours).
// It dies with us however we end, and is killed when this is dropped before
// it ended. POSIX only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace os {

class HelperProcess {
 public:
  // Starts `program` (a path, never looked up on PATH) with `arguments`;
  // null, with `error`, when it cannot be.
  static std::unique_ptr<HelperProcess> Start(const std::string& program,
                                              const std::vector<std::string>& arguments,
                                              std::string& error);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // All of `length` bytes, or false (the helper ended or the socket failed;
  // never a signal for us).
  bool Send(const void* bytes, size_t length);
  // Exactly `length` bytes, or false at the helper's end.
  bool Receive(void* bytes, size_t length);
  // Closes our end and waits for the helper to end: its exit status, or -1
  // when a signal ended it.
  int Finish();

  struct State;  // the platform's own

 private:
  explicit HelperProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace os
