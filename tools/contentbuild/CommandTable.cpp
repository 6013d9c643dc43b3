// The command table and argument reader.
#include "CommandTable.h"

#include <algorithm>
#include <map>

namespace contentbuild {

namespace {
// Keeps the commands by name and hands out arguments one at a time. The table is a function-local
// static, created on first use, because registrations run during static initialization, whose
// order across source files is not fixed.
std::map<std::string, Command>& Table() {
  static std::map<std::string, Command> table;
  return table;
}
}  // namespace

std::string Args::Next(const std::string& what) {
  if (Empty()) throw UsageError("missing " + what);
  return items_[pos_++];
}

void Args::ExpectEnd() const {
  if (!Empty()) throw UsageError("unexpected argument '" + items_[pos_] + "'");
}

void CommandTable::Add(Command command) {
  // Copied first, since moving the command into the map also moves its name away.
  std::string name = command.name;
  // A second command with the same name replaces the first.
  Table().insert_or_assign(std::move(name), std::move(command));
}

const Command* CommandTable::Find(const std::string& name) {
  auto it = Table().find(name);
  return it == Table().end() ? nullptr : &it->second;
}

std::vector<const Command*> CommandTable::All() {
  std::vector<const Command*> out;
  for (auto& [name, c] : Table()) out.push_back(&c);
  return out;
}

}  // namespace contentbuild
