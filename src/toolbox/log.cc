/*
 * Sets up, clears and writes to the log4cpp category "main". LogAt writes through whatever
 * appenders SetUpLog left on it, and builds each line as one string before handing it over.
 */
#include "toolbox/log.h"

#include <log4cpp/PatternLayout.hh>
#include <log4cpp/RollingFileAppender.hh>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace orbiscape {

log4cpp::Category& SetUpLog(const std::string& data_folder) {
  log4cpp::Category& main = log4cpp::Category::getInstance("main");
  // With additivity off, lines reach only this category's appender and not its parents' as well.
  main.setAdditivity(false);
  // Clearing first makes a second call replace the file appender instead of adding another.
  main.removeAllAppenders();
  try {
    auto* appender = new log4cpp::RollingFileAppender("FileAppender", data_folder + kLogFileName,
                                                      kLogMaxFileSize, 1, true, 0644);
    auto* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern(kLogPattern);
    appender->setLayout(layout);
    main.addAppender(appender);  // the category owns it from here
  } catch (...) {
    main.removeAllAppenders();
  }
  main.setPriority(log4cpp::Priority::INFO);
  return main;
}

void ShutDownLog() {
  log4cpp::Category::getInstance("main").removeAllAppenders();
}

void LogAt(log4cpp::Category& log, log4cpp::Priority::Value priority, const char* source, int line,
           const char* format, ...) {
  if (!log.isPriorityEnabled(priority)) return;
  char head[256];
  int n = std::snprintf(head, sizeof head, "%s:%d: ", source, line);
  if (n < 0) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // This first pass on a copy only measures; `args` stays unused for the real pass below.
  int body = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // snprintf returns the untruncated length, so a 300-character head gives n = 300 while only 255
  // characters fit in the buffer; the min keeps the copy inside it.
  std::string text(head, static_cast<std::size_t>(std::min<int>(n, sizeof head - 1)));
  if (body > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(body) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.append(buffer.data(), static_cast<std::size_t>(body));
  }
  va_end(args);
  log.log(priority, text);
}

}  // namespace orbiscape
