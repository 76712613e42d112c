// orbiscape-render: one picture or one answer, without the desktop program. The command is
// chosen by the one command option present on the line; each command parses the rest.
#include <cstdio>
#include <exception>
#include <string>

#include "cli/commands.h"
#include "cli/desktop_command.h"
#include "cli/find_city_command.h"
#include "cli/locate_command.h"
#include "cli/options.h"
#include "cli/render_command.h"
#include "cli/update_clouds_command.h"

namespace orbiscape::cli {
namespace {

// One selectable command: the option whose presence selects it, the function that parses the
// remaining arguments and runs the command, and its --help text.
struct Command {
  const char* option;          // the option that selects the command (the command takes it,
                               // as a flag or with its value)
  int (*run)(Arguments& args);
  const char* usage;           // lines for --help
  const char* yields_to = nullptr;  // another command's option that takes this one along
};

// One entry per command.
constexpr Command kCommands[] = {
    {"--output", RunRenderCommand,
     "  orbiscape-render [VIEW] --output FILE\n"
     "      One picture of the Earth for the moment, written as .png, .jpg/.jpeg or .bmp by the\n"
     "      file's extension (whole or not at all). The map caches it needs are built first.\n",
     "--desktop"},
    {"--desktop", RunDesktopCommand,
     "  orbiscape-render --desktop [--prefs FILE] [--monitors WxH+X+Y[,...]] [--time T] [--maps DIR]\n"
     "                   (--output FILE | --install)\n"
     "      One pass of the background program: every monitor (of the display, or of the layout\n"
     "      given; those are \\\\.\\DISPLAY1, 2, ... in order) drawn with its own settings from the\n"
     "      preference file, composed into the desktop picture and written to FILE. Prints\n"
     "      \"number device-name WxH+X+Y\" for each monitor drawn. --install puts it on the desktop\n"
     "      instead (\"installed PATH with BACKEND\"; ORBISCAPE_DESKTOP=gnome|cinnamon|mate|xfce|kde|\n"
     "      sway|x11 chooses the desktop) and deletes our older pictures.\n"},
    {"--restore", RunRestoreCommand,
     "  orbiscape-render --restore\n"
     "      Puts back the wallpaper the user had before --install or the program changed it.\n"},
    {"--find-city", RunFindCityCommand, "  orbiscape-render --find-city PREFIX [--atlas FILE]\n      \"N locations\", then \"city|country|lat|lon\" for each atlas row whose city or country\n      begins with PREFIX (any case), in city order.\n"},
    {"--update-clouds", RunUpdateCloudsCommand, "  orbiscape-render --update-clouds [--mirrors FILE]\n      One download attempt of the cloud image into the data folder; prints its path.\n"},
    {"--ephemeris", RunEphemerisCommand,
     "  orbiscape-render --ephemeris [--time T]\n"
     "      One JSON object on stdout: the time, the Julian Day, the Sun (right ascension,\n"
     "      declination, ecliptic longitude, distance, sub-solar point) and the Moon (the same,\n"
     "      its ecliptic latitude, distance in km, sub-lunar point and illuminated fraction).\n"},
    {"--locate", RunLocateCommand,
     "  orbiscape-render --locate X,Y|- [VIEW]\n"
     "      \"LAT LON\" of the point under pixel X,Y (or of each \"X Y\" line of stdin), or\n"
     "      \"off-map\", for the picture the same VIEW options would draw.\n"},
};

// Usage lines appear in the order of kCommands, followed by the options the commands share.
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
      "VIEW options (the view of one monitor; each one given overrides --prefs/--display):\n"
      "  --time T             the picture moment, as above\n"
      "  --size WxH           picture size (default 1920x1080)\n"
      "  --projection P       equirectangular vandergrinten miller mercator transverse-mercator\n"
      "                       robinson mollweide hammer sinusoidal azimuthal globe random, or 1-15\n"
      "  --image K            satellite seasonal political relief, or 1-4\n"
      "  --shading S          real full variable none daylight, or 1 3 4 5 7\n"
      "  --center C           origin subsolar subsolar-antipode sublunar sublunar-antipode sunset\n"
      "                       sunrise moonset moonrise random, LAT,LON, or city:NAME (the first\n"
      "                       atlas city or country beginning with NAME)\n"
      "  --atlas FILE         the atlas for city:NAME (default: the program's Atlas.db)\n"
      "  --zoom Z             zoom factor (default 1)\n"
      "  --invert             turn the map upside down\n"
      "  --clouds FILE|auto   lay a cloud image over the map (auto: the data folder's\n"
      "                       \"Orbiscape Clouds.jpg\", see --update-clouds)\n"
      "  --cloud-intensity P  cloud opacity in percent, 0-100 (default 100)\n"
      "  --contrast P         cloud contrast in percent, 50-200 (default 100)\n"
      "  --background FILE    a picture behind the map\n"
      "  --placement M        center, tile, stretch or fill (default fill)\n"
      "  --background-color #RRGGBB   the colour behind the map (default black)\n"
      "  --prefs FILE         take the view from a preference file (read only)\n"
      "  --display N          ... from monitor N's settings there (default 1; without --prefs,\n"
      "                       this user's preference file)\n"
      "  --maps DIR           the folder that holds Maps/ (default: the installed one)\n"
      "  --threads N          bands rendered side by side (default: one per processor)\n"
      "  --repeat N           render N times; prints \"render_ms median=... min=... max=...\"\n"
      "                       on stderr\n"
      "  --map-size WxH       (testing) the size of the map images in Maps/ when it is not the\n"
      "                       shipped 5400x2700; six strips of W x H/6 each\n"
      "\n"
      "Map caches go to $ORBISCAPEDATA, else $XDG_CACHE_HOME/orbiscape, else ~/.cache/orbiscape.\n"
      "\n"
      "Exit status: 0 done, 1 failed, 2 bad command line.\n");
}

// Help is checked before any command, so --help with other options prints help and ignores the
// rest without calling Finish.
int Main(int argc, char** argv) {
  Arguments args(argc, argv);
  // Both spellings are taken; giving both prints help once.
  if (args.TakeFlag("--help") || args.TakeFlag("-h")) {
    PrintHelp();
    return kExitOk;
  }
  // Each command is checked against the whole line. With "--desktop --output f", --output yields
  // to --desktop, so only the desktop command is chosen and it takes --output itself. Any other
  // two commands present together are a usage error naming the earlier one in table order.
  const Command* chosen = nullptr;
  for (const Command& c : kCommands) {
    // Has also throws when an option appears twice, so duplicates are reported here before any
    // command runs.
    if (!args.Has(c.option) || (c.yields_to != nullptr && args.Has(c.yields_to))) continue;
    if (chosen != nullptr)
      throw UsageError(std::string(chosen->option) + " and " + c.option + " cannot be combined");
    chosen = &c;
  }
  if (chosen == nullptr) {
    // With no command, Finish reports a mistyped option such as "--outptu" as unknown, which is
    // more useful than the generic message; an empty line passes Finish and gets that message
    // instead.
    args.Finish();  // names an unknown option first, if there is one
    throw UsageError("no command given (try --help)");
  }
  // The chosen command owns all further parsing, including its own Finish call.
  return chosen->run(args);
}

}  // namespace
}  // namespace orbiscape::cli

int main(int argc, char** argv) {
  using namespace orbiscape::cli;
  // UsageError is caught first so that command-line mistakes exit with the usage status, 2 in the
  // help text. Other std::exception errors, such as the renderer failure thrown by --locate, exit
  // with the failure status.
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
