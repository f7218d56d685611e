// What the commands of quorvctl share.
#pragma once

#include "cli/console.h"
#include "cli/options.h"
#include "cli/port_runner.h"

namespace quorv::cli {

// What a command does on each probe, with its checks done and the files it
// names read once; `watch` runs it on every probe that comes. `exit` >= 0:
// it must not run (the message has been printed).
struct ProbeCommand {
  PortJob job;
  int exit = -1;
};

// The start command's step on a connected probe: the loader hands over to
// the firmware. Adds its line to the outcome's text and "started" to its
// record; a failure becomes the outcome's.
void StartFirmware(PortSession& session, PortOutcome& outcome);

// Exit status 2 with a message when the command was given no port, or
// several where it takes one; -1 when the ports are fine.
int CheckPortCount(const Invocation& inv, bool severalAllowed);

// Why the image folder offers nothing to compare or program ("the image
// folder DIR does not exist", "... holds no image ..."); empty when it holds
// at least one firmware or logic image.
std::string ImageFolderProblem(const std::filesystem::path& images);

}  // namespace quorv::cli
