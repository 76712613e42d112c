// The processor line in the log: written by the first renderer of the process, never again.
// Its own executable, so that no other test makes the first renderer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "render_support.h"
#include "renderer/map_renderer.h"
#include "renderer/processor.h"
#include "toolbox/log.h"

namespace orbiscape {
namespace {

// A render host that only hands out the given log; every other query answers off, empty or zero.
class LoggingHost final : public ComObject<IRenderHost> {
 public:
  explicit LoggingHost(log4cpp::Category* log) : log_(log) {}
  bool IsDistributedRenderingEnabled() override { return false; }
  bool IsPreferencesWindowOpen() override { return false; }
  void LockCloudLayer(CloudLayer*) override {}
  void UnlockCloudLayer() override {}
  TimeValue GetCurrentTime() override { return 0; }
  log4cpp::Category* GetLog() override { return log_; }

 private:
  log4cpp::Category* log_;
};

TEST(ProcessorLog, FirstRendererOfTheProcessLogsTheProcessorOnce) {
  // The process id in the folder name keeps concurrent runs from writing to the same log file.
  const std::string folder = ::testing::TempDir() + "orb_cpu_log_" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(folder);
  log4cpp::Category& log = SetUpLog(folder);
  Ref<IRenderHost> host = Ref<IRenderHost>::Adopt(new LoggingHost(&log));
  Ref<IMapRenderer> first, second;
  ASSERT_EQ(CreateMapRenderer(host.get(), first.Put()), S_OK);
  // A second renderer in the same process must not add another processor line.
  ASSERT_EQ(CreateMapRenderer(host.get(), second.Put()), S_OK);
  ShutDownLog();

  std::ifstream in(folder + kLogFileName);
  std::stringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  const ProcessorInfo info = ProbeProcessor();
  const std::string line = "CPU: " + info.vendor + " [" + info.features + "]\n";
  const std::size_t at = content.find(line);
  EXPECT_NE(at, std::string::npos) << content;
  // Searching from one past the first match means any later "CPU: " shows that a second renderer
  // logged again.
  EXPECT_EQ(content.find("CPU: ", at + 1), std::string::npos) << "logged twice: " << content;
  // The line must also carry the log's prefix: a two-digit day and month, a four-digit year, the
  // time, the program name and the main thread.
  EXPECT_TRUE(std::regex_search(content, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d Orbiscape \[main\] CPU: )")))
      << content;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orbiscape
