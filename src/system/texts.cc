/*
 * Holds the program's texts in one table keyed by number and answers them by lookup, with
 * printf-style formatting on top; it also builds the version strings from the ORB_VERSION build
 * values. Text scans the table, and FormatText formats the found text twice, once to measure and
 * once to fill.
 */
#include "system/texts.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace orbiscape {
namespace {

// One table row; ids are neither contiguous nor needed in order, and Text returns the first row
// with a matching id, so a duplicated id would hide any later text.
struct Entry {
  int id;
  const char* text;
};

// Alert explanations with placeholders take the error code first and the support address
// second; the others carry the address in their text.
constexpr Entry kTexts[] = {
    {9, "Orbiscape Help"},
    {112, "Preparing Map Cache:"},
    {1003, "Random number generator initialization failed."},
    {1004, "Table creation failed."},
    {1005,
     "Orbiscape failed to create a monitor translation table. Please report this problem to technical at "
     "https://quillfern.org/orbiscape/"},
    {1006,
     "The initialization process of the random number generator has failed. Try to restart Orbiscape to resolve "
     "the problem. If the problem persists, please contact the technical support at orbiscape-support@quillfern.org"},
    {1009,
     "Orbiscape encountered error 0x%08x/0x%08x/%d during its startup and cannot continue.\n\n"
     "Please report this error to technical support by e-mail at orbiscape-support@quillfern.org."},
    {2000, "Images"},
    {2001, "*.bmp *.gif *.jpg *.jpeg *.png *.tif *.tiff"},
    {2002, "Choose"},
    {2003, "Choose a Desktop picture"},
    {4999, "Orbiscape"},
    {5018, "Failed to initialize ICloudManager interface"},
    {5019, "ICloudManager did not initialize due to error 0x%8.8X. Please contact technical support by e-mail at address %s."},
    {5024, "Image codecs are missing."},
    {5025,
     "The image libraries (TurboJPEG and libpng) were not found on your computer. Try to reinstall Orbiscape to solve "
     "this problem."},
    {5034, "Failed to initialize IMapManager interface"},
    {5035, "IMapManager did not initialize due to error 0x%8.8X. Please contact technical support by e-mail at address %s."},
    {5046, "Common controls initialization failed."},
    {5047, "Common controls library did not initialize (error %d). Please contact technical support by e-mail at address  %s."},
    {5048, "Failed to initialze Rendering Task"},
    {5049,
     "IOrbiscapeRenderingTask did not initialize due to error 0x%8.8X. Please contact technical support by e-mail at "
     "address %s."},
    {5050, "Failed to initialze system dispatcher"},
    {5051,
     "ISysTrayDispatcher did not initialize due to error 0x%8.8X. Please contact technical support by e-mail at address "
     "%s."},
    {5052, "Error initialize preferences."},
    {5053, "Initialization of preferences has failed due to error %d. Please contact technical support by e-mail at address %s."},
    {5056, "Error opening help files"},
    {5057, "Cannot locate help files. Try to reinstall Orbiscape to solve this problem."},
    {5066, "Do you want to trash temporary files?"},
    {5067,
     "Please note that this action will also delete the current cloud image. Orbiscape will try to download a new "
     "one, but it may take a while until it gets downloaded and clouds reappear."},
    {5068, "Trashing of temporary files was completed successfuly."},
    {5069, "Trashing of temporary files failed."},
    {5074, "Show Orbiscape image"},
    {5075, "Show Orbiscape image on this monitor"},
    {5076, "Failed to initialize XML preferences."},
    {5077, "XMLPreferences failed to initialize due to error 0x%8.8X. Please contact technical support by e-mail at address %s."},
    {5078, "Found %d locations."},
    {5079, "Found 1 location."},
    {5082, "Could not create Orbiscape directory."},
    {5083,
     "Orbiscape was unable to create preferences directory. Please ensure you have enough disk space available."},
    {5084, "Could not create log."},
    {5085, "Orbiscape was unable to create its log. Please ensure you have enough disk space available."},
    {5100, "https://quillfern.org/orbiscape/contact?plat=linux"},
    {7700, "General"},
    {7701, "Locations"},
    {7702, "Display "},
    {7703, "Miscellaneous"},
    {7704, "Multimonitor Display"},
    {7708, "X"},
    {7709, "City"},
    {7710, "Country"},
    {7711, "Latitude"},
    {7712, "Longitude"},
    {8003, "Downloading clouds:"},
    {8004, "Rendering:"},
    {40001, "Force Cloud Update"},
    {40002, "Force Desktop Update"},
    {40003, "About Orbiscape %hu.%hu"},
    {40004, "Quit Orbiscape"},
    {40005, "Preferences..."},
};

}  // namespace

// Builds the readable version from major, minor and patch with the fourth part fixed at 0: major
// 5, minor 1, patch 0 gives "5.1", and patch 2 gives "5.1.2".
std::string VersionText() {
  const unsigned parts[4] = {ORB_VERSION_MAJOR, ORB_VERSION_MINOR, ORB_VERSION_PATCH, 0};
  // Four unsigned values with dots need at most 43 characters plus the terminator, well inside 64.
  char text[64];
  if (parts[2] == 0 && parts[3] == 0)
    std::snprintf(text, sizeof text, "%u.%u", parts[0], parts[1]);
  else if (parts[3] == 0)
    std::snprintf(text, sizeof text, "%u.%u.%u", parts[0], parts[1], parts[2]);
  else
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
  return text;
}

std::string FileVersionText() {
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{ORB_VERSION_MAJOR}, unsigned{ORB_VERSION_MINOR},
                unsigned{ORB_VERSION_PATCH}, 0u);
  return text;
}

// A linear scan of the table; an unknown id returns an empty literal rather than null, so callers
// can print or format the result directly.
const char* Text(int id) {
  for (const Entry& e : kTexts)
    if (e.id == id) return e.text;
  return "";
}

// Arguments go to the format unchecked, so they must match the text's placeholders: 1009 takes two
// unsigned values and an int. Example: 5078 with 3 measures 18 characters for "Found 3 locations."
// and fills a 19-byte buffer.
std::string FormatText(int id, ...) {
  va_list args, copy;
  va_start(args, id);
  // The first vsnprintf consumes args, so the second pass needs a copy made before it.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, Text(id), args);
  va_end(args);
  // A negative length from a formatting error becomes a one-byte buffer, so the result is empty;
  // an unknown id measures 0 and also gives an empty result.
  std::vector<char> buffer(static_cast<std::size_t>(n > 0 ? n : 0) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), Text(id), copy);
  va_end(copy);
  // The string is built up to the first terminator in the buffer.
  return buffer.data();
}

}  // namespace orbiscape
