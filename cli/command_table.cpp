#include "cli/command_spec.h"

namespace quorv::cli {

// Each defined in its command's file.
extern const CommandSpec kPortsCommand;
extern const CommandSpec kInfoCommand;
extern const CommandSpec kUpdateCommand;
extern const CommandSpec kVerifyCommand;
extern const CommandSpec kBackupCommand;
extern const CommandSpec kRestoreCommand;
extern const CommandSpec kEraseCommand;
extern const CommandSpec kNetconfigCommand;
extern const CommandSpec kReadMemoryCommand;
extern const CommandSpec kImageInfoCommand;
extern const CommandSpec kStartCommand;
extern const CommandSpec kWatchCommand;

std::span<const CommandSpec* const> AllCommands() {
  // The specs are constant-initialized, so their addresses are good here
  // whatever the order of static initialization.
  static constexpr const CommandSpec* kCommands[] = {
      &kPortsCommand,      &kInfoCommand,      &kUpdateCommand, &kVerifyCommand,
      &kBackupCommand,     &kRestoreCommand,   &kEraseCommand,  &kNetconfigCommand,
      &kReadMemoryCommand, &kImageInfoCommand, &kStartCommand,  &kWatchCommand};
  return kCommands;
}

const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec* command : AllCommands()) {
    if (command->name == name) return command;
  }
  return nullptr;
}

}  // namespace quorv::cli
