// Read-only look-ups in an atlas file, for tools and for centring a map on a city by name:
// the same rows the Locations list shows for a filter, in its initial order (city name,
// ascending; ties in the database's own order).
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/city_record.h"
#include "toolbox/result.h"

namespace orbiscape {

// The folders that may hold the program's "Orbiscape Atlas Files", in the order they are
// tried: the folder of the running program, then ../share/orbiscape beside it.
std::vector<std::string> ProgramAtlasFolders();

// The first of ProgramAtlasFolders() that holds "Orbiscape Atlas Files/Atlas.db" (the
// program folder of an AtlasLocation); "" when none does.
std::string FindProgramAtlasFolder();

// That folder's "Orbiscape Atlas Files/Atlas.db"; "" when there is none.
std::string FindProgramAtlas();

// The full records of the rows whose city or country begins with `prefix` (case and accents
// aside, by the names' search forms; '%' and '_' match themselves; an apostrophe matches the
// stored '_'), at most
// `limit` of them, into `out` (replaced). E_UNEXPECTED when `atlas_path` is not a readable
// atlas, E_FAIL when the query fails.
HRESULT FindCities(const std::string& atlas_path, std::string_view prefix, std::vector<CityRecord>* out,
                   std::size_t limit = std::numeric_limits<std::size_t>::max());

// The first of those rows. kErrNothing when no row matches.
HRESULT FindFirstCity(const std::string& atlas_path, std::string_view prefix, CityRecord* out);

}  // namespace orbiscape
