// The program's log: log4cpp category "main" writing "Orbiscape.log" in the data folder.
#pragma once

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <string>

namespace orbiscape {

inline constexpr const char* kLogFileName = "Orbiscape.log";
inline constexpr const char* kLogPattern = "%d{%d/%m/%Y %H:%M:%S} Orbiscape [%c] %m";
inline constexpr unsigned kLogMaxFileSize = 65536;

// Sets up category "main": a rolling file appender "FileAppender" on
// `data_folder` + "Orbiscape.log" (65 536 bytes, one backup, append, mode 0644), the
// pattern above, additivity off, priority info. When the appender cannot be made the
// category is left without appenders. `data_folder` ends with '/'.
log4cpp::Category& SetUpLog(const std::string& data_folder);

// Closes every appender; the category can be set up again afterwards.
void ShutDownLog();

// Writes one line "<source>:<line>: " followed by the formatted message (which carries its
// own line end) at `priority`.
void LogAt(log4cpp::Category& log, log4cpp::Priority::Value priority, const char* source, int line,
           const char* format, ...) __attribute__((format(printf, 5, 6)));

}  // namespace orbiscape

// Logs a failure line naming the component and the source line of the statement.
#define ORB_LOG(log, priority, source, ...) ::orbiscape::LogAt((log), (priority), (source), __LINE__, __VA_ARGS__)
#define ORB_LOG_ERROR(log, source, ...) ORB_LOG(log, ::log4cpp::Priority::ERROR, source, __VA_ARGS__)
