// The program's texts, keyed by their numbers, and the project's support addresses that fill
// the alerts' placeholders.
#pragma once

#include <string>

namespace orbiscape {

inline constexpr char kSupportEmail[] = "orbiscape-support@quillfern.org";
inline constexpr char kSupportWeb[] = "https://quillfern.org/orbiscape/";

// The program's version as people read it: "5.1", with a third and fourth part only where
// they are not 0.
std::string VersionText();
// The program's file version, all four parts: "5.1.0.0".
std::string FileVersionText();

// The text numbered `id`; "" for a number without a text.
const char* Text(int id);

// printf-style formatting of a text with its placeholders.
std::string FormatText(int id, ...);

}  // namespace orbiscape
