// What vexlan-cli shows of DES runs on several files at once, in the order of the arguments:
// each file's messages as lines, those of a file whose run ended early kept until the files
// before it are told; on a terminal one status line for all of them, with the files done of
// all, their bytes and the latest text of the first file still in flight. With one file it is
// the file's own status line, as for a run alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "filecrypt/des_run.h"
#include "platform/console.h"

namespace cli {

class RunReport {
 public:
  // files are the labels, as given; they outlive this.
  RunReport(platform::Console& console, std::span<const std::string> files);
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // The window of the run of files[index], as it begins; it stays valid until the run is told.
  platform::Window* WindowFor(std::size_t index);
  // The run of files[index] has ended so.
  void Ended(std::size_t index, const filecrypt::RunOutcome& outcome);
  // After the last run: the status line says how it all ended, and after a stop one more line
  // says how many files were not begun.
  void Finish(bool stopped);

  // True when every file's run ended with nothing left to do: done, passed by as done already,
  // or left to an earlier name of the same file.
  bool AllDone() const;
  // The files passed by as done already (filecrypt::RunResult::kAlreadyDone).
  std::size_t DoneAlready() const;

  // "4.0 KiB", "12.5 MiB": the bytes as the status line counts them.
  static std::string Bytes(std::uint64_t bytes);

 private:
  // A file's run that has begun and is not yet told.
  struct Pending final : platform::Window {
    Pending(RunReport& report, std::size_t index) : report(report), index(index) {}
    void SetStatusText(std::string_view text) override { report.Status(index, text); }
    void ShowMessage(std::string_view text) override { report.Message(index, text); }

    RunReport& report;
    const std::size_t index;
    std::string status;  // its latest text
    std::vector<std::string> messages;
    bool ended = false;
  };

  void Status(std::size_t index, std::string_view text);
  void Message(std::size_t index, std::string_view text);
  // Tells the files whose turn has come: their messages, in order.
  void TellLocked();
  void DrawLocked(bool now);

  platform::Console& console_;
  const std::span<const std::string> files_;
  const bool alone_;  // one file: its own status line

  mutable std::mutex mutex_;
  std::map<std::size_t, Pending> pending_;
  std::size_t told_ = 0;  // files told, from the first
  std::size_t ended_ = 0;
  std::size_t done_ = 0;  // with nothing left to do
  std::size_t done_already_ = 0;
  std::uint64_t bytes_done_ = 0;
  std::string last_done_;      // the final text of the last file done
  std::string last_not_done_;  // that of the last file not done
  std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace cli
