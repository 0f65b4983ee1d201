// brindlesync-cli: the core's operations from a terminal.
#include <cstdio>
#include <exception>
#include <string>

#include "cli/commands.h"

namespace {

// One row per command: the name matched against argv[1], its one-line summary for the usage text,
// and the handler that receives the arguments after the name.
struct Command {
  const char* name;
  const char* summary;
  int (*run)(const bsync::cli::Args&);
};

// The usage text lists the commands in this order, and main checks them in this order.
constexpr Command kCommands[] = {
    {"scan", "scan a folder into dirs.txt and files.txt", bsync::cli::RunScan},
    {"archive", "pack or dump a list archive", bsync::cli::RunArchive},
    {"sync", "run one sync with an FTP account", bsync::cli::RunSync},
    {"watch", "keep syncing: on changes here, on the server, and every 15 minutes",
     bsync::cli::RunWatch},
    {"accounts", "sign in and list the sync accounts", bsync::cli::RunAccounts},
    {"trash", "list or restore what sync runs deleted or replaced", bsync::cli::RunTrash},
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: brindlesync-cli COMMAND [ARGS...]\n\ncommands:\n");
  // %-10s pads each name to ten columns so the summaries line up.
  for (const auto& c : kCommands) std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(to, "\n'brindlesync-cli COMMAND --help' describes a command.\n");
}

}  // namespace

namespace bsync::cli {

// The flags are found at any position, so "sync --host h --help" prints the help of sync.
bool WantsHelp(const Args& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

}  // namespace bsync::cli

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return bsync::cli::kExitUsage;
  }
  const std::string name = argv[1];
  // Help is recognised here only in place of a command; after a command name it is left to that
  // command's WantsHelp.
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  // Neither the program name nor the command name is included.
  const bsync::cli::Args args(argv + 2, argv + argc);
  for (const auto& c : kCommands) {
    if (name != c.name) continue;
    try {
      // The handler's status becomes the process status; only std::exception and its subclasses
      // are caught.
      return c.run(args);
    } catch (const std::exception& error) {
      // An unreadable settings file and the like: the operation ends and says why.
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
  }
  // An unknown name leaves the loop and ends with status 64, like a missing command.
  std::fprintf(stderr, "brindlesync-cli: unknown command '%s'\n\n", name.c_str());
  PrintUsage(stderr);
  return bsync::cli::kExitUsage;
}
