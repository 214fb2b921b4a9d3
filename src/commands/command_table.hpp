// The fixed table of the commands: names in comparison order, what each body gets, its arguments with
// their kinds, its execution mode and the shape of its result.
#pragma once

#include <string_view>
#include <vector>

namespace tz::cmd {

enum class ArgKind {
  Int,  // 64-bit signed integer
  OptInt,
  U32,  // unsigned 32-bit integer
  OptU32,
  Num,  // any JSON number
  OptNum,
  Bool,
  OptBool,
  Text,
  OptText,
  Texts,  // list of texts
  OptTexts,
  Path,  // a text naming a file or folder of this machine: a NUL byte in it is refused before the body runs
  OptPath,
  Paths,  // list of such texts
  OptPaths,
  Ints,  // list of 64-bit signed integers
  OptInts,
  Enum,    // a string naming one value of `record`
  Record,  // structured input, object or array form
  OptRecord,
  RecordList,  // array of structured inputs
};

bool is_optional(ArgKind kind);
// Whether the argument names files or folders of this machine.
bool is_path(ArgKind kind);

struct ArgSpec {
  const char* key;
  ArgKind kind;
  const char* record;  // record or enumeration type for the structured kinds
};

enum class Mode { Sync, Task, Job };
const char* mode_name(Mode mode);

enum Gets : unsigned { kNone = 0, kHandle = 1, kState = 2 };

struct CommandSpec {
  int number;  // place in the comparison order, 1 first
  const char* name;
  unsigned gets;
  std::vector<ArgSpec> args;
  Mode mode;
  const char* result;
};

// The commands, sorted by comparison order.
const std::vector<CommandSpec>& command_table();
// Index into command_table() of an exact (byte-equal) name, or -1.
int find_command(std::string_view name);

}  // namespace tz::cmd
