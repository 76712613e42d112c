/*
 * Holds the command-line scanner and the time parsing shared by the commands. Arguments keeps argv
 * after the program name, with a taken flag per entry. Find and Has locate an option by its exact
 * name or name=value, TakeFlag and TakeValue mark what they consume, and Finish, called once a
 * command has taken everything it knows, rejects whatever is left. ParseTime and FormatTime
 * convert between YYYY-MM-DDTHH:MM:SSZ text and TimeValue through DateRecord.
 */
#include "cli/options.h"

#include <cstdio>

namespace orbiscape::cli {
namespace {

// "--time" matches "--time" and "--time=now" but not "--timeout", so one option name never matches
// a longer one.
bool IsOptionNamed(std::string_view arg, std::string_view name) {
  return arg.substr(0, name.size()) == name && (arg.size() == name.size() || arg[name.size()] == '=');
}

// Reads exactly `width` decimal digits.
bool Digits(std::string_view text, std::size_t at, std::size_t width, unsigned* value) {
  // Text too short for the requested width fails before indexing, and the value is written only on
  // success.
  if (at + width > text.size()) return false;
  unsigned v = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

Arguments::Arguments(std::vector<std::string> args) : args_(std::move(args)), taken_(args_.size(), false) {}

// argv[0] is dropped; with argc of 1 or less the list is empty.
Arguments::Arguments(int argc, char** argv)
    : Arguments(argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{}) {}

// Every entry is scanned, including values already taken, and a second match throws, so even Has
// rejects a repeated option.
int Arguments::Find(std::string_view name) const {
  int found = -1;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (!IsOptionNamed(args_[i], name)) continue;
    if (found >= 0) throw UsageError(std::string(name) + " is given more than once");
    found = static_cast<int>(i);
  }
  return found;
}

bool Arguments::Has(std::string_view name) const { return Find(name) >= 0; }

bool Arguments::TakeFlag(std::string_view name) {
  const int i = Find(name);
  if (i < 0) return false;
  // A flag given as "--invert=yes" is rejected rather than silently treated as set.
  if (args_[i].size() != name.size()) throw UsageError(std::string(name) + " takes no value");
  taken_[i] = true;
  return true;
}

bool Arguments::TakeValue(std::string_view name, std::string* value) {
  const int i = Find(name);
  if (i < 0) return false;
  taken_[i] = true;
  // In the inline form the value follows "=" and may be empty, as in "--atlas=".
  if (args_[i].size() > name.size()) {
    *value = args_[i].substr(name.size() + 1);
    return true;
  }
  // A value never starts with "--", so that a forgotten value does not swallow an option.
  if (static_cast<std::size_t>(i) + 1 >= args_.size() || taken_[i + 1] || args_[i + 1].starts_with("--"))
    throw UsageError(std::string(name) + " needs a value");
  taken_[i + 1] = true;
  *value = args_[i + 1];
  return true;
}

// The first leftover entry is reported; any entry that begins with "-", including a stray "-5", is
// called an unknown option.
void Arguments::Finish() const {
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (taken_[i]) continue;
    if (args_[i].starts_with("-")) throw UsageError("unknown option " + args_[i]);
    throw UsageError("unexpected argument " + args_[i]);
  }
}

bool ParseTime(std::string_view text, TimeValue now, TimeValue* time, std::string* error) {
  if (text == "now") {
    *time = now;
    return true;
  }
  // YYYY-MM-DDTHH:MM:SSZ
  unsigned year, month, day, hour, minute, second;
  const bool shaped = text.size() == 20 && Digits(text, 0, 4, &year) && text[4] == '-' &&
                      Digits(text, 5, 2, &month) && text[7] == '-' && Digits(text, 8, 2, &day) &&
                      text[10] == 'T' && Digits(text, 11, 2, &hour) && text[13] == ':' &&
                      Digits(text, 14, 2, &minute) && text[16] == ':' && Digits(text, 17, 2, &second) &&
                      text[19] == 'Z';
  if (!shaped) {
    *error = "invalid --time \"" + std::string(text) + "\": expected YYYY-MM-DDTHH:MM:SSZ or now";
    return false;
  }
  // The shape check does not check ranges: 2023-02-29 is well formed but fails here through
  // DaysInMonth, and a second of 60 is rejected.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    *error = "invalid --time " + std::string(text) + ": no such date or time of day";
    return false;
  }
  const DateRecord date{static_cast<std::uint16_t>(year),   static_cast<std::uint16_t>(month),
                        static_cast<std::uint16_t>(day),    static_cast<std::uint16_t>(hour),
                        static_cast<std::uint16_t>(minute), static_cast<std::uint16_t>(second), 0};
  // TimeFromDate decides the supported range, and the message quotes its bounds by formatting 0
  // and kLastTimeValue.
  if (!TimeFromDate(date, time)) {
    *error = "--time " + std::string(text) + " is outside the supported range " + FormatTime(0) + " to " +
             FormatTime(kLastTimeValue);
    return false;
  }
  return true;
}

TimeValue TakeTimeOption(Arguments& args) {
  std::string text;
  // An absent --time means the current moment, the same as "--time now".
  if (!args.TakeValue("--time", &text)) return CurrentTime();
  TimeValue time = 0;
  std::string error;
  if (!ParseTime(text, CurrentTime(), &time, &error)) throw UsageError(error);
  return time;
}

std::string FormatTime(TimeValue time) {
  const DateRecord d = DateFromTime(time);
  // The buffer holds the 20-character form with room to spare.
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", d.year, d.month, d.day, d.hour, d.minute,
                d.second);
  return text;
}

}  // namespace orbiscape::cli
