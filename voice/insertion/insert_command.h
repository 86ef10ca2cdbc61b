#pragma once
// The insert job: one request from standard input, the insert engine with the production
// environment, one result line, and the user's clipboard put back when a termination signal
// arrives while a paste has it borrowed.

#include "voice/desktop/clipboard_guard.h"
#include "voice/insertion/insert_environment.h"

#include <memory>

namespace InsertCommand {

// Never returns: the process ends with 0 after the result line, or with 128 plus the signal
// number when SIGTERM, SIGINT or SIGHUP ends it.
[[noreturn]] void insert();

// The production environment around the job's guard.
InsertEnvironment systemEnvironment(std::shared_ptr<ClipboardGuard> guardian);

}  // namespace InsertCommand
