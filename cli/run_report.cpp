#include "cli/run_report.h"

#include <cstdio>

namespace cli {
namespace {

// The status line about many files is drawn again at most this often: a terminal that is sent
// a line for each of thousands of small files is slower than the runs.
constexpr auto kRedrawEvery = std::chrono::milliseconds(50);

}  // namespace

RunReport::RunReport(platform::Console& console, std::span<const std::string> files)
    : console_(console), files_(files), alone_(files.size() == 1) {
  if (!alone_) console_.KeepStatusBelowMessages();
}

platform::Window* RunReport::WindowFor(std::size_t index) {
  if (alone_) {
    console_.SetLabel(files_[index]);
    return &console_;
  }
  std::lock_guard lock(mutex_);
  // A map node does not move when others are added or erased, so the pointer holds until
  // TellLocked erases this entry.
  return &pending_.try_emplace(index, *this, index).first->second;
}

void RunReport::Ended(std::size_t index, const filecrypt::RunOutcome& outcome) {
  std::lock_guard lock(mutex_);
  ++ended_;
  switch (outcome.result) {
    case filecrypt::RunResult::kDone:
      ++done_;
      bytes_done_ += outcome.bytes;
      last_done_ = outcome.text;
      break;
    case filecrypt::RunResult::kAlreadyDone:
      ++done_already_;
      [[fallthrough]];
    case filecrypt::RunResult::kSameFile:
      ++done_;
      break;
    case filecrypt::RunResult::kFailed:
    case filecrypt::RunResult::kCancelled:
      last_not_done_ = outcome.text;
      break;
  }
  if (alone_) {
    console_.EndStatusLine();
    return;
  }
  pending_.at(index).ended = true;
  TellLocked();
  DrawLocked(/*now=*/false);
}

void RunReport::Finish(bool stopped) {
  std::lock_guard lock(mutex_);
  if (!alone_) {
    DrawLocked(/*now=*/true);
    console_.EndStatusLine();
  }
  // The files in flight said so each; those not begun would go unnamed.
  const std::size_t not_begun = files_.size() - ended_;
  if (!stopped || not_begun == 0) return;
  console_.ShowMessageAbout(
      "", alone_ ? "stopped before " + files_[0] + " was begun; it is unchanged"
                 : "stopped: " + std::to_string(not_begun) + " of the " +
                       std::to_string(files_.size()) + " files were not begun, and are unchanged");
}

bool RunReport::AllDone() const {
  std::lock_guard lock(mutex_);
  return done_ == files_.size();
}

std::size_t RunReport::DoneAlready() const {
  std::lock_guard lock(mutex_);
  return done_already_;
}

std::string RunReport::Bytes(std::uint64_t bytes) {
  char text[32];
  constexpr double kKiB = 1024.0;
  if (bytes < 1024)
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  else if (bytes < (std::uint64_t{1} << 20))
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / kKiB);
  else if (bytes < (std::uint64_t{1} << 30))
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / kKiB / kKiB);
  else
    std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / kKiB / kKiB / kKiB);
  return text;
}

void RunReport::Status(std::size_t index, std::string_view text) {
  std::lock_guard lock(mutex_);
  pending_.at(index).status = text;
  DrawLocked(/*now=*/false);
}

void RunReport::Message(std::size_t index, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (index == told_)
    console_.ShowMessageAbout(files_[index], text);
  else
    pending_.at(index).messages.emplace_back(text);
}

void RunReport::TellLocked() {
  // If files 0 and 1 run and 1 ends first, its messages wait. When 0 ends, its entry goes, told_
  // becomes 1, the messages of 1 come out, and told_ moves on to 2.
  for (auto next = pending_.find(told_); next != pending_.end(); next = pending_.find(told_)) {
    for (const std::string& message : next->second.messages)
      console_.ShowMessageAbout(files_[told_], message);
    next->second.messages.clear();
    if (!next->second.ended) return;  // its messages go out as they come now
    pending_.erase(next);
    ++told_;
  }
}

void RunReport::DrawLocked(bool now) {
  const auto time = std::chrono::steady_clock::now();
  // A skipped redraw loses no counts: the line is built anew from the current state, and Finish
  // draws without this limit.
  if (!now && time - drawn_ < kRedrawEvery) return;
  drawn_ = time;
  std::string line = std::to_string(done_) + " of " + std::to_string(files_.size()) + " files, " +
                     Bytes(bytes_done_);
  if (now) {
    // The end: how it all ended.
    const std::string& last = done_ == files_.size() ? last_done_ : last_not_done_;
    if (!last.empty()) line += ": " + last;
  } else {
    // The map is ordered by index, so this finds the first file still running that has a text.
    for (const auto& [index, run] : pending_) {
      if (run.ended || run.status.empty()) continue;
      line += ": " + files_[index] + ": " + run.status;
      break;
    }
  }
  console_.SetStatusText(line);
}

}  // namespace cli
