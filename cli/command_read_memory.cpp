// read-memory: probe memory as a hex dump, or raw into a file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>

#include "actions/probe_read_memory.h"
#include "cli/action_failure.h"
#include "cli/command_spec.h"
#include "cli/commands.h"
#include "cli/hex_dump.h"
#include "cli/port_runner.h"
#include "cli/text_output.h"
#include "firmware/output_file.h"

namespace quorv::cli {
namespace {

constexpr std::string_view kFooter = R"(
ADDRESS and LENGTH are decimal, or hexadecimal with 0x in front:
  quorvctl -p {PORT} read-memory 0x1008000 104
  quorvctl -p {PORT} read-memory 0x1040000 0xC0000 -o firmware.bin)";

void AddReadMemoryOptions(CLI::App& command, Invocation& inv) {
  // ADDRESS and LENGTH are kept as text and parsed in RunReadMemory, which accepts decimal and
  // 0x-prefixed hexadecimal.
  command.add_option("ADDRESS", inv.readMemory.address, "first address")->type_name("")->required();
  command.add_option("LENGTH", inv.readMemory.length, "number of bytes")->type_name("")->required();
  command.add_option("-o,--output", inv.readMemory.output, "write the raw bytes to FILE")
      ->type_name("FILE");
}

// 2^32, one past the highest 32-bit address; it bounds both the address and the end of the read.
constexpr std::uint64_t kAddressSpace = 0x100000000ull;

// Two lowercase digits per byte, high nibble first: the bytes 0x1F, 0xA0 give "1fa0".
std::string HexString(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  return text;
}

int RunReadMemory(const Invocation& inv, Console& console) {
  if (const int bad = CheckPortCount(inv, false); bad >= 0) return bad;
  const ReadMemoryOptions& opt = inv.readMemory;
  std::uint64_t address = 0;
  std::uint64_t length = 0;
  // The upper bound kAddressSpace - 1 keeps the address within 0..0xFFFFFFFF.
  if (!ParseNumber(opt.address, kAddressSpace - 1, address)) {
    std::fprintf(stderr, "error: ADDRESS '%s' is not a number from 0 to 0xFFFFFFFF\n",
                 Printable(opt.address).c_str());
    return kExitUsage;
  }
  // The bound shrinks with the address, so the read never passes 0xFFFFFFFF: at address
  // 0xFFFFFF00, at most 0x100 bytes are accepted.
  if (!ParseNumber(opt.length, kAddressSpace - address, length)) {
    std::fprintf(stderr, "error: LENGTH '%s' is not a number that fits after ADDRESS\n",
                 Printable(opt.length).c_str());
    return kExitUsage;
  }
  // A file that cannot be written is refused before the probe is touched;
  // it is written whole once everything was read, so a failed read leaves an
  // existing file as it was.
  if (!opt.output.empty()) {
    if (const auto problem = CheckOutputFile(opt.output, true)) {
      std::fprintf(stderr, "error: cannot write '%s': %s\n", Printable(opt.output.string()).c_str(),
                   Printable(problem->reason).c_str());
      return kExitUsage;
    }
  }

  const auto outcomes =
      RunOnPorts(inv.global, console, [&](PortSession& session, PortOutcome& outcome) {
        // Only one port is allowed, so this job runs once, for that one probe.
        if (auto failure = session.Connect()) {
          outcome.failure = failure;
          return;
        }
        const MemoryReadResult read =
            ReadProbeMemory(session.link(), static_cast<std::uint32_t>(address), length,
                            [&session](std::uint64_t done, std::uint64_t total) {
                              session.ui().OnProgress(StepPhase::kMemoryDump, done, total);
                            });
        if (read.failure) {
          outcome.failure = ReportedFailure(*read.failure);
          return;
        }
        const std::vector<std::uint8_t>& bytes = read.bytes;
        if (!opt.output.empty()) {
          const auto problem = WriteOutputFile(
              opt.output, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, true);
          if (problem) {
            // A system error while writing means that the bytes read are lost, so it gets
            // kExitOutputLost; other problems with the file count as usage errors.
            outcome.failure = MakeFailure(
                problem->kind == OutputFileProblem::Kind::kSystem ? kExitOutputLost : kExitUsage,
                "writing " + Printable(opt.output.string()),
                Printable(problem->reason) + "; the file was not written");
            return;
          }
          // With -o, the record carries the file name instead of the data.
          outcome.json = {{"address", address}, {"length", length}, {"file", opt.output.string()}};
          outcome.text = session.port() + ": " + std::to_string(length) + " bytes from " +
                         HexAddress(address) + " written to " + opt.output.string() + "\n";
          return;
        }
        // Without -o, the JSON carries the bytes as one hex string, while the text is a dump
        // labelled from the first address.
        outcome.json = {{"address", address}, {"length", length}, {"data", HexString(bytes)}};
        outcome.text = HexDump(static_cast<std::uint32_t>(address), bytes);
      });
  // One outcome per port is printed, in JSON or as text, and the combined exit status is returned.
  PrintOutcomes(outcomes, inv.global.json);
  return CombinedExit(outcomes);
}

}  // namespace

extern constinit const CommandSpec kReadMemoryCommand{
    .name = "read-memory",
    .summary = "dump probe memory: hex on stdout, or raw bytes to a file",
    .footer = kFooter,
    .needsProbe = true,
    .addOptions = AddReadMemoryOptions,
    .run = RunReadMemory,
};

}  // namespace quorv::cli
