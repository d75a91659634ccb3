// krizclean._krizclean, the compiled half of the Python module: the
// command-line cleaner's own scan and collection of results (cli/run.h), run
// on the module's scan thread while the calling thread waits without the GIL.
// Every 50 ms the waiting thread takes the GIL to let Python run its signal
// handlers: an exception from one (KeyboardInterrupt, for a Ctrl-C) asks the
// scan to stop after the file in work, as krizclean stops, and is handed
// back with the results once the scan has stopped. The Python half
// (krizclean/__init__.py) turns what these functions answer into results
// and exceptions.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli/interrupt.h"
#include "cli/run.h"
#include "cli/version.h"
#include "os/process.h"

namespace py = pybind11;

namespace {

constexpr auto kSignalPoll = std::chrono::milliseconds(50);

// The one thread that runs the module's scans, kept from the first scan for
// as long as the module is loaded. A thread started for each scan began
// with its allocator's arena cold (the C library gives a thread's memory
// back when it ends), and faulting that memory in again cost a batch of
// small containers more than scanning them: 0.76 s against 0.44 s over 2,000.
class ScanThread {
 public:
  ScanThread() = default;
  ScanThread(const ScanThread&) = delete;
  ScanThread& operator=(const ScanThread&) = delete;
  ~ScanThread() {
    if (thread_ == nullptr) return;
    if (owner_ != os::ProcessId()) {
      // A child made by fork: the thread stayed with the parent.
      (void)thread_.release();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_->join();
  }

  // Hands `work` to the thread, started here the first time (and again in a
  // child made by fork, which has no thread of its parent's). The caller
  // waits for the work's end on a signal of its own.
  void Run(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (thread_ == nullptr || owner_ != os::ProcessId()) {
      (void)thread_.release();  // the parent's, if any: not to be joined here
      stopping_ = false;
      work_ = nullptr;
      owner_ = os::ProcessId();
      thread_ = std::make_unique<std::thread>([this] { Serve(); });
    }
    work_ = std::move(work);
    wake_.notify_one();
  }

 private:
  void Serve() {
    // Signals go to the waiting thread, whose waits they do not disturb.
    cli::BlockStopSignals();
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || work_ != nullptr; });
        if (work_ == nullptr) return;
        work = std::move(work_);
        work_ = nullptr;
      }
      work();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> work_;
  bool stopping_ = false;
  uint64_t owner_ = 0;
  std::unique_ptr<std::thread> thread_;
};

// What the module holds for as long as it is loaded. A walk moves the
// process's current directory from folder to folder, so the scans of one
// process take turns, on the one scan thread.
struct ModuleState {
  std::mutex scanning;
  ScanThread thread;
};

// The way from the waiting thread to the scan's stop request.
class StopLine {
 public:
  void Attach(scan::ScanState* state) {
    std::lock_guard lock(mutex_);
    state_ = state;
    if (state_ != nullptr && requested_) state_->setStopRequested(1);
  }
  void Request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    if (state_ != nullptr) state_->setStopRequested(1);
  }
  bool requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  std::mutex mutex_;
  scan::ScanState* state_ = nullptr;
  bool requested_ = false;
};

// A finished run, in the shapes Python takes: (json, exact object paths,
// messages, exit status, interrupted, the exception a signal handler raised
// or None, the problem that kept the run from starting or None).
py::tuple Answer(const std::optional<cli::RunResults>& results, const std::string& problem,
                 const std::vector<std::string>& messages, py::object raised) {
  py::list told;
  for (const std::string& message : messages) told.append(py::bytes(message));
  if (!results) {
    return py::make_tuple(py::none(), py::list(), told, cli::kExitNotScanned, false, raised,
                          py::bytes(problem));
  }
  py::list paths;
  for (const cli::ObjectResult& object : results->objects) paths.append(py::bytes(object.path));
  return py::make_tuple(py::str(results->Json()), paths, told, results->ExitStatus(),
                        results->interrupted, raised, py::none());
}

// Runs `work` (which scans with `stop` as its way to stop) on the module's
// scan thread as described at the top, and answers the exception a signal
// handler raised meanwhile, or None. What `work` throws is thrown here.
template <typename Work>
py::object OnScanThread(ModuleState& module, StopLine& stop, Work&& work) {
  std::exception_ptr failure;
  py::object raised = py::none();
  {
    py::gil_scoped_release released;
    std::lock_guard turn(module.scanning);
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    module.thread.Run([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(doneMutex);
      done = true;
      doneSignal.notify_all();
    });
    std::unique_lock lock(doneMutex);
    while (!doneSignal.wait_for(lock, kSignalPoll, [&done] { return done; })) {
      lock.unlock();
      {
        py::gil_scoped_acquire held;
        if (raised.is_none() && PyErr_CheckSignals() != 0) {
          py::error_already_set error;
          raised = error.value();
          stop.Request();
        }
      }
      lock.lock();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return raised;
}

// The front end of one run: its messages kept in `messages`, its stop
// request taken from `stop`.
cli::FrontEnd Collecting(StopLine& stop, std::vector<std::string>& messages) {
  cli::FrontEnd frontEnd;
  frontEnd.tell = [&messages](const std::string& text) { messages.push_back(text); };
  frontEnd.stopThrough = [&stop](scan::ScanState* state) { stop.Attach(state); };
  frontEnd.interrupted = [&stop] { return stop.requested(); };
  return frontEnd;
}

// Runs the scan of `options` for `frontEnd` as described at the top.
py::tuple RunScan(ModuleState& module, const cli::Options& options, cli::FrontEnd frontEnd) {
  StopLine stop;
  std::vector<std::string> messages;
  cli::FrontEnd collecting = Collecting(stop, messages);
  frontEnd.tell = std::move(collecting.tell);
  frontEnd.stopThrough = std::move(collecting.stopThrough);
  frontEnd.interrupted = std::move(collecting.interrupted);

  std::optional<cli::RunResults> results;
  std::string problem;
  py::object raised = OnScanThread(
      module, stop, [&] { results = cli::ScanAndCollect(options, frontEnd, problem); });
  return Answer(results, problem, messages, raised);
}

// The record of one container of a batch, a line without its line feed.
std::string ContainerLine(const std::string& input, const cli::RunResults& results,
                          const std::vector<std::string>& messages) {
  return cli::ContainerRecord(input, results.action, results.objects, results.errors,
                              results.counts, messages, results.ExitStatus());
}

// Scans the containers of a batch on the scan thread, in one run of the
// scan for each stretch of containers that list their clean files alike
// (`showAll`), and answers their records as JSON Lines, and the exception a
// signal handler raised or None. The run hands over each container's own
// results as soon as it is done (FrontEnd::eachPath): the scan, its backup
// folder and the folder the containers lie in are set up once for many
// containers, as one krizclean run sets them up for a folder's entries. A
// batch that a signal stopped answers the records of the containers
// finished before it; the one in work is left out, to be scanned again.
py::tuple RunBatch(ModuleState& module, const cli::Options& common,
                   const std::vector<std::string>& paths, const std::vector<bool>& showAll,
                   bool asEntry) {
  StopLine stop;
  std::string lines;
  size_t recorded = 0;
  auto showsAll = [&](size_t i) { return common.showAll || (i < showAll.size() && showAll[i]); };
  py::object raised = OnScanThread(module, stop, [&] {
    for (size_t first = 0; first < paths.size() && !stop.requested();) {
      size_t end = first + 1;
      while (end < paths.size() && showsAll(end) == showsAll(first)) ++end;
      cli::Options options = common;
      options.paths.assign(paths.begin() + static_cast<std::ptrdiff_t>(first),
                           paths.begin() + static_cast<std::ptrdiff_t>(end));
      options.showAll = showsAll(first);
      std::vector<std::string> messages;
      cli::FrontEnd frontEnd = Collecting(stop, messages);
      frontEnd.pathsAsEntries = asEntry;
      frontEnd.eachPath = [&](size_t index, cli::RunResults&& results) {
        if (!stop.requested()) {
          lines += ContainerLine(options.paths[index], results, messages);
          lines += '\n';
          ++recorded;
        }
        messages.clear();
      };
      std::string problem;
      if (!cli::ScanAndCollect(options, frontEnd, problem)) {
        // The run could not start (a backup folder that cannot be made
        // here): none of its containers is scanned, and each record says
        // why.
        for (const std::string& input : options.paths) {
          lines += cli::ContainerRecord(input, options.action, {}, {{input, problem}},
                                        cli::Counts(), {problem}, cli::kExitNotScanned);
          lines += '\n';
          ++recorded;
        }
      }
      first = end;
    }
  });
  return py::make_tuple(py::bytes(lines), recorded, raised);
}

std::string Text(const py::bytes& bytes) { return std::string(bytes); }

cli::Options OptionsFor(bool clean, bool allFiles, bool inside, bool showAll, unsigned jobs) {
  cli::Options options;
  // As `krizclean --json - --quiet`: nothing printed, everything collected.
  options.jsonPath = "-";
  options.quiet = true;
  options.action = clean ? scan::ActionMode::Clean : scan::ActionMode::ScanOnly;
  options.allFiles = allFiles;
  options.inside = inside;
  options.showAll = showAll;
  options.jobs = jobs;
  return options;
}

}  // namespace

PYBIND11_MODULE(_krizclean, m) {
  m.doc() = "The compiled half of krizclean: see krizclean/__init__.py.";
  auto module = std::make_shared<ModuleState>();
  m.attr("__version__") = std::string(cli::Version());
  m.attr("built_with") = cli::BuiltWith();

  m.def(
      "scan",
      [module](const py::bytes& path, bool clean, bool allFiles, bool inside,
               const std::optional<py::bytes>& backup, unsigned jobs, bool showAll, bool asEntry) {
        cli::Options options = OptionsFor(clean, allFiles, inside, showAll, jobs);
        if (backup) options.backupFolder = Text(*backup);
        options.paths = {Text(path)};
        cli::FrontEnd frontEnd;
        frontEnd.pathsAsEntries = asEntry;
        return RunScan(*module, options, std::move(frontEnd));
      },
      py::arg("path"), py::arg("clean"), py::arg("all_files"), py::arg("inside"), py::arg("backup"),
      py::arg("jobs"), py::arg("show_all"), py::arg("as_entry"));

  m.def(
      "scan_batch",
      [module](const std::vector<py::bytes>& paths, const std::vector<bool>& showAll, bool clean,
               bool allFiles, bool inside, const std::optional<py::bytes>& backup, unsigned jobs,
               bool showAllEvery, bool asEntry) {
        cli::Options options = OptionsFor(clean, allFiles, inside, showAllEvery, jobs);
        if (backup) options.backupFolder = Text(*backup);
        std::vector<std::string> exact;
        exact.reserve(paths.size());
        for (const py::bytes& path : paths) exact.push_back(Text(path));
        return RunBatch(*module, options, exact, showAll, asEntry);
      },
      py::arg("paths"), py::arg("show_all_of"), py::arg("clean"), py::arg("all_files"),
      py::arg("inside"), py::arg("backup"), py::arg("jobs"), py::arg("show_all"),
      py::arg("as_entry"));

  m.def(
      "scan_bytes",
      [module](const py::buffer& data, const py::bytes& name, bool allFiles, bool showAll) {
        // The view keeps the buffer from being resized while the scan reads it.
        const py::buffer_info view = data.request();
        if (view.ndim != 1 || view.itemsize != 1 || view.strides[0] != 1) {
          throw py::type_error("data must be a contiguous buffer of bytes");
        }
        cli::Options options = OptionsFor(false, allFiles, true, showAll, 1);
        cli::FrontEnd frontEnd;
        frontEnd.bytes = std::span<const uint8_t>(static_cast<const uint8_t*>(view.ptr),
                                                  static_cast<size_t>(view.size));
        frontEnd.bytesName = Text(name);
        return RunScan(*module, options, std::move(frontEnd));
      },
      py::arg("data"), py::arg("name"), py::arg("all_files"), py::arg("show_all"));

  m.def(
      "shown", [](const py::bytes& path) { return py::bytes(cli::Shown(Text(path))); },
      py::arg("path"));
}
