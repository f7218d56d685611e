// The command line: global options, the commands and their options.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace quorv::cli {

struct GlobalOptions {
  std::string command;  // the command word, for the report lines
  std::vector<std::string> ports;
  std::uint32_t speed = 115200;
  std::filesystem::path images;  // where image files are found
  int attempts = 10;
  std::string report;  // --report FILE: one JSON line per probe appended; "-" for stdout
  bool trace = false;
  bool json = false;
  bool quiet = false;
};

struct UpdateOptions {
  std::filesystem::path firmwareFile;  // empty: the newest image in the images directory
  std::filesystem::path logicFile;
  bool verify = false;
  std::string only;             // "firmware" or "logic"; empty: both
  bool dryRun = false;          // plan and check the images, change nothing
  std::size_t packedBytes = 0;  // --packed[=BYTES]; 0: one program command per record
  bool start = false;           // after a successful update, the loader starts the firmware
};

struct VerifyCommandOptions {
  std::filesystem::path firmwareFile;  // empty: the newest firmware image
  std::filesystem::path logicFile;
  std::string only;  // "firmware" or "logic"; empty: both
};

struct BackupCommandOptions {
  std::filesystem::path firmwareFile;  // empty: the firmware area is not read
  std::filesystem::path logicFile;     // empty: the EPLD is not read
  bool force = false;                  // overwrite files that exist
};

struct RestoreCommandOptions {
  std::filesystem::path firmwareFile;  // empty: the firmware is left as it is
  std::filesystem::path logicFile;     // empty: the logic is left as it is
  bool dryRun = false;                 // read and check the files, change nothing
};

struct EraseOptions {
  bool yes = false;
  bool dryRun = false;  // identify and tell what would be erased, erase nothing
};

struct NetconfigOptions {
  std::string ip;
  std::string mask = "255.255.255.0";
  std::string gateway = "255.255.255.255";
  bool dryRun = false;  // identify and tell what would be written, write nothing
  bool force = false;   // write also when it erases data of the probe's firmware image
};

struct ReadMemoryOptions {
  std::string address;
  std::string length;
  std::filesystem::path output;  // empty: hex dump on stdout
};

struct ImageInfoOptions {
  std::filesystem::path file;
};

struct Invocation {
  std::string command;
  bool watch = false;  // `watch COMMAND`: the command on every probe plugged in
  GlobalOptions global;
  UpdateOptions update;
  EraseOptions erase;
  NetconfigOptions netconfig;
  ReadMemoryOptions readMemory;
  ImageInfoOptions imageInfo;
  VerifyCommandOptions verify;
  BackupCommandOptions backup;
  RestoreCommandOptions restore;
};

// The options that stand before or after any command, bound to `global`.
void AddGlobalOptions(CLI::App& app, GlobalOptions& global);

// What quorvctl is for, the first paragraph of its help.
std::string_view ToolDescription();

// A help text with its {PORT}, {IMAGES}, ... placeholders filled in with the
// ports, examples and folders of the system the tool was built for.
std::string ForThisSystem(std::string text);

// Parses the arguments. Returns -1 when the commands should run, else the
// exit status (0 after --help, 2 after a usage error whose message has been
// printed on stderr).
int ParseCommandLine(int argc, char** argv, Invocation& invocation);

// The command nearest to a mistyped word, or empty when none is near.
std::string SuggestCommand(const std::string& word);

}  // namespace quorv::cli
