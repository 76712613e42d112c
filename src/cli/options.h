// Command-line handling shared by the orbiscape-render commands: the argument list from which
// each command takes its options, usage errors, and the parsers of shared option values.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "astronomy/time.h"

namespace orbiscape::cli {

inline constexpr const char* kProgramName = "orbiscape-render";

// Exit statuses: success, failure of the work, bad command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A bad command line; main prints "orbiscape-render: <what>" on stderr and exits 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program name. A command takes the options it knows ("--name VALUE"
// or "--name=VALUE" for values) and then calls Finish, which rejects whatever is left.
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> args);
  Arguments(int argc, char** argv);

  // Whether option `name` is present (taken or not).
  bool Has(std::string_view name) const;
  // Takes the flag `name`; false when absent. UsageError when given a value or twice.
  bool TakeFlag(std::string_view name);
  // Takes the value of option `name` into `value`; false when absent. UsageError when the
  // value is missing or the option is given twice.
  bool TakeValue(std::string_view name, std::string* value);
  // UsageError naming the first argument no command has taken.
  void Finish() const;

 private:
  // Index of the argument that is option `name` (alone or "name=..."), or -1; UsageError
  // when it appears more than once.
  int Find(std::string_view name) const;

  std::vector<std::string> args_;
  std::vector<bool> taken_;
};

// ---- Shared option values -----------------------------------------------------------------

// "--time T": "YYYY-MM-DDTHH:MM:SSZ" (UTC) or "now". False, with a one-line reason in
// `error`, for a malformed text or a moment outside the TimeValue range (1904-01-01T00:00:00Z
// to 2040-02-06T06:28:15Z).
bool ParseTime(std::string_view text, TimeValue now, TimeValue* time, std::string* error);

// Takes "--time" from `args`: its moment, or the present moment when absent.
TimeValue TakeTimeOption(Arguments& args);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string FormatTime(TimeValue time);

// The VIEW options of the rendering and locating commands (--size, --projection, --image,
// --shading, --center, --zoom, --invert, --clouds, --cloud-intensity, --contrast,
// --background, --placement, --background-color, --prefs, --display, --maps, --threads)
// belong here: a ViewOptions record and TakeViewOptions(Arguments&), next to --time.

}  // namespace orbiscape::cli
