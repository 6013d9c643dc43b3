// contentbuild's command table: each subcommand registers itself from its own source file.
//
//   // my_command.cpp
//   #include "CommandTable.h"
//   namespace {
//   int Run(contentbuild::Args& args) {
//     std::string in = args.Next("IN");           // UsageError when missing
//     args.ExpectEnd();                           // UsageError on extra arguments
//     ...                                         // throw std::exception for failures
//     return 0;
//   }
//   const contentbuild::CommandRegistration reg{{"catalog", "catalog build DIR OUT", "Builds ...", Run}};
//   }  // namespace
//
// The global option `--settings FILE` (anywhere on the line) is taken out and loaded into
// engine::Settings before the command runs; environment overrides apply as usual.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace contentbuild {

// Wrong arguments: main prints the message and the command's usage, and exits with 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the command name, consumed front to back.
class Args {
 public:
  explicit Args(std::vector<std::string> items) : items_(std::move(items)) {}
  bool Empty() const { return pos_ >= items_.size(); }
  // The next argument; UsageError("missing <what>") when there is none.
  std::string Next(const std::string& what);
  // UsageError when arguments are left over.
  void ExpectEnd() const;

 private:
  std::vector<std::string> items_;
  size_t pos_ = 0;
};

struct Command {
  std::string name;                  // first word on the command line
  std::string usage;                 // argument synopsis, e.g. "payload pack IN OUT | payload unpack IN OUT"
  std::string summary;               // one line for the help text
  int (*run)(Args& args) = nullptr;  // exit code; failures throw
};

class CommandTable {
 public:
  static void Add(Command command);
  static const Command* Find(const std::string& name);
  // In name order.
  static std::vector<const Command*> All();
};

struct CommandRegistration {
  explicit CommandRegistration(Command command) { CommandTable::Add(std::move(command)); }
};

}  // namespace contentbuild
