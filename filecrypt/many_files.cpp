#include "filecrypt/many_files.h"

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "filecrypt/chunked_file.h"
#include "platform/compute_slots.h"
#include "platform/files.h"
#include "platform/group_syncs.h"

namespace filecrypt {
namespace {

// Files in flight at once: enough that the syncs of small files overlap on a disk (on ext4,
// 10,000 files of 4 KiB take two thirds of the time with 256 as with 64; 512 gain nothing more
// and double the memory), few enough that their threads and descriptors stay cheap.
constexpr unsigned kRunsAtOnce = 256;
// The descriptors that one run holds at most (the file, a second open of it for writing, its
// directory, its working copy), with room to spare; and those kept for the rest of the process.
constexpr rlim_t kDescriptorsPerRun = 8;
constexpr rlim_t kDescriptorsKept = 64;
// How far past the first file whose run has not ended a run may begin: what runs that ended
// early tell waits until the files before them are told, and this bounds how much waits.
constexpr std::size_t kLookAhead = 1024;
// A run needs little stack; what it works on is on the heap.
constexpr std::size_t kRunStackSize = std::size_t{256} << 10;

// For each file, the earlier index of the same file, if any: found before any run begins, so
// that which name is worked on never depends on the order in which runs happen to go.
std::vector<std::optional<std::size_t>> EarlierNames(std::span<const std::string> files) {
  std::vector<std::optional<std::size_t>> earlier(files.size());
  std::map<platform::FileId, std::size_t> first;
  for (std::size_t index = 0; index < files.size(); ++index) {
    // A name that leads nowhere yet is its run's to refuse.
    const std::optional<platform::FileId> id = platform::IdOfPath(files[index]);
    if (!id) continue;
    const auto [found, inserted] = first.try_emplace(*id, index);
    if (!inserted) earlier[index] = found->second;
  }
  return earlier;
}

// The end of the run of a later name of a file, whose messages name it: it is left to the run
// of the first.
RunOutcome SameFileAs(const std::string& earlier, platform::Window* window) {
  platform::MsgFor(window, "the same file as %s, named before it: it is worked on once",
                   earlier.c_str());
  return {RunResult::kSameFile, "the same file as " + earlier, 0};
}

unsigned RunsAtOnce(const DesFilesRequest& request) {
  unsigned runs = request.runs_at_once != 0 ? request.runs_at_once : kRunsAtOnce;
  rlimit open_files{};
  if (::getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur != RLIM_INFINITY) {
    const rlim_t room = open_files.rlim_cur > kDescriptorsKept
                            ? (open_files.rlim_cur - kDescriptorsKept) / kDescriptorsPerRun
                            : 1;
    runs = static_cast<unsigned>(std::min<rlim_t>(runs, std::max<rlim_t>(room, 1)));
  }
  return static_cast<unsigned>(std::min<std::size_t>(runs, request.files.size()));
}

// The members of a group of syncs: a quarter of the files in flight, so that while one group
// waits for the disk the others compute (1,000 and 10,000 files of 4 KiB on a disk took a tenth
// less time than with halves). Few files in flight share nothing: each syncs on its own.
unsigned GroupSize(unsigned runs_at_once) {
  return runs_at_once >= 8 ? runs_at_once / 4 : 0;
}

// The state that the runs of one request share: which file begins next, which have ended, and
// whose turn it is. A small file's run goes beside the others; a large one waits until those
// beside it have ended, and the others wait while it works. Each run is handed the compute
// slots of its thread as the waits of its services, and its turn as its share.
class Runs {
 public:
  Runs(const platform::RunServices& services, const DesFilesRequest& request, unsigned runs_at_once)
      : services_(services),
        request_(request),
        threads_(ThreadsFor(request.threads)),
        most_threads_(runs_at_once),
        slots_(threads_),
        // The runs that compute at once share the budget.
        small_budget_(kBufferBudget / std::min(threads_, runs_at_once)),
        groups_(services.files, GroupSize(runs_at_once)),
        earlier_(EarlierNames(request.files)),
        ended_(request.files.size(), false) {}

  // Takes files and runs them until none is left or a stop is seen; on each thread.
  // A thread is counted on its way to a file from when it is asked for.
  void Work() {
    bool counted = true;
    DesRequest run;
    run.direction = request_.direction;
    run.password.Assign(request_.password);
    run.stop = request_.stop;
    run.threads = threads_;
    for (;;) {
      std::optional<std::size_t> index;
      RunOutcome outcome;
      {
        // The slot before the file: a file is begun only when a processor is free for it, so
        // that where nothing waits for the disk no more files are in flight than threads
        // compute, and where syncs wait, more are begun meanwhile.
        // On its way to a file, for the group that its run may join.
        if (!counted) groups_.Coming();
        counted = false;
        platform::SlotsHeld held(slots_, 1);
        bool another = false;
        index = Claim(held, another);
        if (!index) {
          groups_.NotComing();
          break;
        }
        if (another) StartThread();
        run.file = request_.files[*index];
        run.window = request_.window_for ? request_.window_for(*index) : nullptr;
        run.already_done =
            request_.already_done ? request_.already_done(*index) : AlreadyDone::kRefuse;
        // The run's syncs go through its group once it has one.
        platform::GroupedFiles grouped(groups_, services_.files, &held);
        Turn turn(*this, held, grouped);
        run.share = &turn;
        const platform::RunServices services{grouped,
                                             services_.scheduler,
                                             services_.secret_pages,
                                             services_.stop_cleanups,
                                             services_.names_seen,
                                             &held};
        if (const std::optional<std::size_t> earlier = earlier_[*index])
          outcome = SameFileAs(request_.files[*earlier], run.window);
        else
          outcome = RunDes(services, run);
      }
      if (request_.ended) request_.ended(*index, outcome);
      Ended(*index);
    }
  }

  // Starts the threads that compute, this one among them, and returns once every file has
  // ended or, after a stop, every file begun; the threads started meanwhile are joined.
  void WorkOnAll() {
    {
      std::lock_guard lock(mutex_);
      started_ = std::min(threads_, most_threads_);
    }
    for (unsigned i = 0; i < std::min(threads_, most_threads_); ++i) groups_.Coming();
    for (unsigned i = 1; i < std::min(threads_, most_threads_); ++i) StartThread();
    Work();
    // A thread is started only by a thread that works: once none is left to join, none is.
    for (;;) {
      platform::Thread thread;
      {
        std::lock_guard lock(threads_mutex_);
        if (threads_started_.empty()) return;
        thread = std::move(threads_started_.back());
        threads_started_.pop_back();
      }
      thread.Join();
    }
  }

 private:
  // The turn of the run on a thread that holds held.
  class Turn final : public RunShare {
   public:
    Turn(Runs& runs, platform::SlotsHeld& held, platform::GroupedFiles& grouped)
        : runs_(runs), held_(held), grouped_(grouped) {}
    Allowance Admit(std::uint64_t size) override { return runs_.Admit(size, held_, grouped_); }
    void Leave(const Allowance& allowance) override { runs_.Leave(allowance, held_, grouped_); }

   private:
    Runs& runs_;
    platform::SlotsHeld& held_;
    platform::GroupedFiles& grouped_;
  };

  // A small file's run joins a group of syncs as it is admitted; a large one goes alone, as
  // does a run while it waits for a large one (the group would wait for it).
  RunShare::Allowance Admit(std::uint64_t size, platform::SlotsHeld& held,
                            platform::GroupedFiles& grouped) {
    if (size > LargestChunk(services_.scheduler)) {
      grouped.Pass();
      return AdmitAlone(held);
    }
    bool beside = false;
    {
      std::lock_guard lock(mutex_);
      if (!TakesTurns()) {
        ++beside_;
        beside = true;
      }
    }
    if (beside) {
      grouped.Join();
      return {1, small_budget_, false};
    }
    grouped.Pass();
    {
      // The run's slot is free for others while it waits.
      const platform::Waiting waiting(&held);
      std::unique_lock lock(mutex_);
      Wait(lock, [&] { return !TakesTurns(); });
      ++beside_;
    }
    grouped.Join();
    return {1, small_budget_, false};
  }

  void Leave(const RunShare::Allowance& allowance, platform::SlotsHeld& held,
             platform::GroupedFiles& grouped) {
    grouped.Leave();
    if (allowance.alone) held.Change(1);
    {
      std::lock_guard lock(mutex_);
      if (allowance.alone)
        alone_ = false;
      else
        --beside_;
      NotifyLocked();
    }
  }

  bool Stopped() const { return request_.stop != nullptr && request_.stop->load(); }

  // A large file's run waits for its turn or works: the others wait.
  bool TakesTurns() const { return alone_ || waiting_alone_ > 0; }

  RunShare::Allowance AdmitAlone(platform::SlotsHeld& held) {
    {
      const platform::Waiting waiting(&held);
      std::unique_lock lock(mutex_);
      ++waiting_alone_;
      Wait(lock, [&] { return !alone_ && beside_ == 0; });
      --waiting_alone_;
      alone_ = true;
    }
    // Every thread's slot: the runs begun before this one that are still opening their files
    // give theirs up when they come to their turn.
    held.Change(slots_.count());
    return {threads_, kBufferBudget, true};
  }

  // One more thread: fewer files go at once when the system has none to give.
  void StartThread() {
    platform::Result<platform::Thread> thread =
        services_.scheduler.Start(kRunStackSize, [this] { Work(); });
    if (!thread) {
      groups_.NotComing();
      return;
    }
    std::lock_guard lock(threads_mutex_);
    threads_started_.push_back(std::move(*thread));
  }

  // The next file to begin, once it may; none when every file is begun or a stop was seen.
  // another is set when a thread more is to be started: every thread has a file, so that none
  // would be free to begin the next while the others wait for the disk.
  std::optional<std::size_t> Claim(platform::SlotsHeld& held, bool& another) {
    const std::size_t count = request_.files.size();
    const auto may_claim = [&] {
      return Stopped() || next_ == count || (!TakesTurns() && next_ < unended_from_ + kLookAhead);
    };
    std::unique_lock lock(mutex_);
    while (!may_claim()) {
      lock.unlock();
      // The wait may be for the runs of a group that would wait for this thread.
      groups_.NotComing();
      {
        // The slot is free for others meanwhile (a large file's run waits for all of them),
        // and taken again only once the lock is released.
        const platform::Waiting waiting(&held);
        std::unique_lock wait_lock(mutex_);
        Wait(wait_lock, may_claim);
      }
      groups_.Coming();
      lock.lock();
    }
    if (Stopped() || next_ == count) return std::nullopt;
    ++busy_;
    if (busy_ == started_ && started_ < most_threads_ && next_ + 1 < count) {
      ++started_;
      another = true;
      groups_.Coming();  // the thread about to be started
    }
    return next_++;
  }

  void Ended(std::size_t index) {
    std::lock_guard lock(mutex_);
    --busy_;
    ended_[index] = true;
    while (unended_from_ < ended_.size() && ended_[unended_from_]) ++unended_from_;
    NotifyLocked();
  }

  // Waits on changed_ until ready holds; counted, so that a change wakes threads only when
  // some wait (a broadcast to hundreds of threads for every file would cost more than the run).
  template <typename Ready>
  void Wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    ++waiters_;
    changed_.wait(lock, ready);
    --waiters_;
  }

  void NotifyLocked() {
    if (waiters_ > 0) changed_.notify_all();
  }

  const platform::RunServices& services_;
  const DesFilesRequest& request_;
  const unsigned threads_;
  const unsigned most_threads_;  // and so the most files in flight
  platform::ComputeSlots slots_;
  const std::size_t small_budget_;
  platform::SyncGroups groups_;
  const std::vector<std::optional<std::size_t>> earlier_;  // by file: the index of its first name

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;          // the next file to begin
  std::size_t unended_from_ = 0;  // the first file whose run has not ended
  std::vector<bool> ended_;
  unsigned waiters_ = 0;        // threads in Wait
  unsigned started_ = 0;        // threads asked for
  unsigned busy_ = 0;           // threads with a file
  unsigned beside_ = 0;         // small files' runs admitted and not yet ended
  unsigned waiting_alone_ = 0;  // large files' runs waiting for their turn
  bool alone_ = false;          // a large file's run works

  std::mutex threads_mutex_;
  std::vector<platform::Thread> threads_started_;  // to be joined
};

}  // namespace

void RunDesOnFiles(const platform::RunServices& services, const DesFilesRequest& request) {
  if (request.files.empty()) return;
  const unsigned runs_at_once = RunsAtOnce(request);
  Runs runs(services, request, runs_at_once);
  runs.WorkOnAll();
}

}  // namespace filecrypt
