/*
 * Finds atlas rows by name prefix. The options are consumed and checked first, the atlas path
 * falls back to the program's own, FindCities fills a vector, and the count line and one
 * pipe-separated line per record follow.
 */
#include "cli/find_city_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "atlas/atlas_lookup.h"
#include "atlas/city_record.h"

namespace orbiscape::cli {

int RunFindCityCommand(Arguments& args) {
  std::string prefix;
  args.TakeValue("--find-city", &prefix);
  std::string atlas;
  const bool atlas_given = args.TakeValue("--atlas", &atlas);
  args.Finish();

  if (!atlas_given) {
    atlas = FindProgramAtlas();
    if (atlas.empty()) {
      std::fprintf(stderr, "%s: no atlas found beside the program or in ../share/orbiscape (give --atlas FILE)\n",
                   kProgramName);
      return kExitFailure;
    }
  }
  std::vector<CityRecord> cities;
  // Any result other than S_OK is treated as an unreadable atlas, not only failure codes.
  const HRESULT hr = FindCities(atlas, prefix, &cities);
  if (hr != S_OK) {
    std::fprintf(stderr, "%s: cannot read the atlas \"%s\"\n", kProgramName, atlas.c_str());
    return kExitFailure;
  }
  std::printf("%zu locations\n", cities.size());
  for (const CityRecord& c : cities) {
    // Record fields go through FieldText and AngleDegrees before printing; coordinates get six
    // decimals.
    const std::string city(FieldText(c.city)), country(FieldText(c.country));
    std::printf("%s|%s|%.6f|%.6f\n", city.c_str(), country.c_str(), AngleDegrees(c.latitude),
                AngleDegrees(c.longitude));
  }
  // The exit status also reflects whether the buffered output actually reached stdout.
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace orbiscape::cli
