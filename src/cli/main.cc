// orbiscape-render: one picture or one answer, without the desktop program. The command is
// chosen by the one command option present on the line; each command parses the rest.
#include <cstdio>
#include <exception>
#include <string>

#include "cli/commands.h"
#include "cli/find_city_command.h"
#include "cli/locate_command.h"
#include "cli/options.h"
#include "cli/update_clouds_command.h"

namespace orbiscape::cli {
namespace {

struct Command {
  const char* option;          // the option that selects the command (the command takes it,
                               // as a flag or with its value)
  int (*run)(Arguments& args);
  const char* usage;           // lines for --help
};

// One entry per command.
constexpr Command kCommands[] = {
    {"--find-city", RunFindCityCommand, "  orbiscape-render --find-city PREFIX [--atlas FILE]\n      \"N locations\", then \"city|country|lat|lon\" for each atlas row whose city or country\n      begins with PREFIX (any case), in city order.\n"},
    {"--update-clouds", RunUpdateCloudsCommand, "  orbiscape-render --update-clouds [--mirrors FILE]\n      One download attempt of the cloud image into the data folder; prints its path.\n"},
    {"--ephemeris", RunEphemerisCommand,
     "  orbiscape-render --ephemeris [--time T]\n"
     "      One JSON object on stdout: the time, the Julian Day, the Sun (right ascension,\n"
     "      declination, ecliptic longitude, distance, sub-solar point) and the Moon (the same,\n"
     "      its ecliptic latitude, distance in km, sub-lunar point and illuminated fraction).\n"},
    {"--locate", RunLocateCommand,
     "  orbiscape-render --locate X,Y|- [--size WxH] [--projection P] [--center C] [--zoom Z]\n"
     "                   [--invert] [--time T]\n"
     "      \"LAT LON\" of the point under pixel X,Y (or of each \"X Y\" line of stdin), or\n"
     "      \"off-map\". C is LAT,LON or origin, subsolar, subsolar-antipode, sublunar,\n"
     "      sublunar-antipode, sunset, sunrise, moonset, moonrise, random.\n"},
};

void PrintHelp() {
  std::printf("Usage:\n");
  for (const Command& c : kCommands) std::fputs(c.usage, stdout);
  std::printf(
      "  orbiscape-render --help\n"
      "\n"
      "Options:\n"
      "  --time T   the UTC moment, YYYY-MM-DDTHH:MM:SSZ or \"now\" (default now); the\n"
      "             supported range is 1904-01-01T00:00:00Z to 2040-02-06T06:28:15Z\n"
      "\n"
      "Exit status: 0 done, 1 failed, 2 bad command line.\n");
}

int Main(int argc, char** argv) {
  Arguments args(argc, argv);
  if (args.TakeFlag("--help") || args.TakeFlag("-h")) {
    PrintHelp();
    return kExitOk;
  }
  const Command* chosen = nullptr;
  for (const Command& c : kCommands) {
    if (!args.Has(c.option)) continue;
    if (chosen != nullptr)
      throw UsageError(std::string(chosen->option) + " and " + c.option + " cannot be combined");
    chosen = &c;
  }
  if (chosen == nullptr) {
    args.Finish();  // names an unknown option first, if there is one
    throw UsageError("no command given (try --help)");
  }
  return chosen->run(args);
}

}  // namespace
}  // namespace orbiscape::cli

int main(int argc, char** argv) {
  using namespace orbiscape::cli;
  try {
    return Main(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, e.what());
    return kExitFailure;
  }
}
