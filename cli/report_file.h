// --report FILE: one JSON line per probe, appended as each probe finishes and
// written through to the disk, so that a station's record survives a crash
// or a power cut. Several quorvctl processes may append to one file.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace quorv::cli {

class ReportFile {
 public:
  ReportFile() = default;
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Opens `path` for appending ("-": stdout), created as a regular file when
  // missing. An existing FIFO or character device (/dev/null, a terminal)
  // takes the lines too, but is never synced; a FIFO that no program reads is
  // refused at once rather than waited for, as is anything else that is not
  // a file. Returns an error text, empty on success.
  std::string Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0 || toStdout_; }

  // Appends `line` as one line. False when it could not be written whole.
  bool Append(const nlohmann::json& line);

 private:
  std::mutex mutex_;
  int fd_ = -1;
  bool toStdout_ = false;
  bool regular_ = true;  // a regular file: synced, and a line cut short is cut off again
};

// One report line as written, newline included: compact JSON, and a serial
// number's bytes that are not UTF-8 replaced, never refused.
std::string ReportLineText(const nlohmann::json& line);

// The name of this machine, for the report lines.
std::string HostName();

// Whether a report line was lost in this run: the exit status then says so.
bool ReportLineLost();

}  // namespace quorv::cli
