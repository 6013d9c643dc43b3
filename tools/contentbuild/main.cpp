// contentbuild: the content build's command line. Looks the first word up in the command table.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "platform/engine/Settings.h"

namespace {

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: contentbuild [--settings FILE] COMMAND ARGS...\n\ncommands:\n");
  for (const auto* c : contentbuild::CommandTable::All())
    std::fprintf(to, "  %s\n      %s\n", c->usage.c_str(), c->summary.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> rest;
  std::string settingsPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--settings") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "contentbuild: --settings needs a FILE\n");
        return 2;
      }
      settingsPath = argv[++i];
    } else if (a == "-h" || a == "--help") {
      PrintUsage(stdout);
      return 0;
    } else {
      rest.push_back(std::move(a));
    }
  }
  if (rest.empty()) {
    PrintUsage(stderr);
    return 2;
  }
  const contentbuild::Command* command = contentbuild::CommandTable::Find(rest.front());
  if (!command) {
    std::fprintf(stderr, "contentbuild: unknown command '%s'\n", rest.front().c_str());
    PrintUsage(stderr);
    return 2;
  }
  contentbuild::Args args(std::vector<std::string>(rest.begin() + 1, rest.end()));
  try {
    if (!settingsPath.empty()) engine::Settings::Load(settingsPath);
    return command->run(args);
  } catch (const contentbuild::UsageError& e) {
    std::fprintf(stderr, "contentbuild %s: %s\nusage: contentbuild [--settings FILE] %s\n", command->name.c_str(),
                 e.what(), command->usage.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "contentbuild %s: error: %s\n", command->name.c_str(), e.what());
    return 1;
  }
}
