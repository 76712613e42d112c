// The cloud manager against the loopback test server and tinyproxy, with short intervals.
#include "clouds/cloud_manager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "clouds/cloud_raster.h"
#include "immutable_folder.h"
#include "local_servers.h"
#include "net/http.h"
#include "recorder.h"
#include "test_images.h"
#include "toolbox/log.h"

namespace orbiscape {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// The same credentials start the local proxy and feed the proxy test. That test checks that
// neither the user name nor either password ever reaches the log.
constexpr char kProxyUser[] = "clouduser";
constexpr char kProxyPassword[] = "Cl0ud-pw-never-logged";

// Builds the mirror list as a plist: one dict per URL under CloudServers, each holding a csURL
// string. URLs are pasted in unescaped, so they must not contain XML special characters.
std::string Document(const std::vector<std::string>& urls) {
  std::string doc = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CloudServers</key><array>";
  for (const std::string& url : urls) doc += "<dict><key>csURL</key><string>" + url + "</string></dict>";
  return doc + "</array></dict></plist>\n";
}

// Takes the renderer's place, counting how often the manager paused and resumed rendering. The
// counters are atomic so the test thread can read them while the manager calls in.
class CountingPause final : public ComObject<IRenderingPause> {
 public:
  void Pause() override { ++paused; }
  void Resume() override { ++resumed; }
  std::atomic<int> paused{0}, resumed{0};
};

// Handler shared by the completion and progress callbacks. context is the Recorder registered with
// it, and argument is recorded as is: a result code for completion, a percentage for progress.
std::int32_t RecordResult(ICallback*, void* context, std::intptr_t argument) {
  static_cast<testing::Recorder<std::intptr_t>*>(context)->Add(argument);
  return 0;
}

class CloudManagerTest : public ::testing::Test {
 protected:
  // Built once for the whole suite. The served folder holds a good 64x32 JPEG and a 40x20 one. It
  // also holds an HTML page named .jpg, and 3000 filler bytes ending in the JPEG end marker. The
  // HTTP server and the authenticating proxy then serve that folder.
  static void SetUpTestSuite() {
    served_ = new TempFolder;
    good_ = new std::string(testing::MakeCloudJpeg(64, 32));
    WriteFile(served_->path() + "good.jpg", *good_);
    WriteFile(served_->path() + "other.jpg", testing::MakeCloudJpeg(40, 20));
    WriteFile(served_->path() + "notjpeg.jpg", "<html>not an image</html>");
    WriteFile(served_->path() + "corrupt.jpg", std::string(3000, '\x33') + "\xFF\xD9");
    server_ = new testing::LocalHttpServer;
    ASSERT_TRUE(server_->Start(served_->path()));
    proxy_ = new testing::LocalProxy;
    ASSERT_TRUE(proxy_->Start(served_->path(), kProxyUser, kProxyPassword));
  }
  // Deletes in the reverse order of creation, so the proxy and server go before the folder they
  // serve.
  static void TearDownTestSuite() {
    delete proxy_;
    delete server_;
    delete good_;
    delete served_;
  }
  // Each test gets a fresh library and a log in its own data folder. TearDown releases the manager
  // and mirror list before shutting down the log and library.
  void SetUp() override {
    LibraryStart("");
    SetUpLog(data_.path());
  }
  void TearDown() override {
    manager_.Reset();
    mirrors_.Reset();
    ShutDownLog();
    LibraryStop();
  }

  // A manager whose mirror document lists `paths` of the test server; short intervals:
  // retries 10 ms apart, a 30 ms rest, a "minute" of 20 ms. The image goes to `image_folder`
  // ("": the data folder).
  void Start(const std::vector<std::string>& paths, std::uint32_t interval_min = 1000,
             const std::string& image_folder = "") {
    std::vector<std::string> urls;
    for (const std::string& p : paths) urls.push_back(server_->Url(p));
    // With no paths no document is written, so the mirror pick has nothing to choose from and
    // every attempt fails. The failure-count tests depend on this.
    if (!paths.empty()) WriteFile(data_.path() + kMirrorDocumentFileName, Document(urls));
    MirrorListOptions mirror_options;
    mirror_options.data_folder = data_.path();
    ASSERT_EQ(CreateXMLPreferences(mirror_options, mirrors_.Put()), S_OK);

    CloudManagerOptions options;
    options.data_folder = image_folder.empty() ? data_.path() : image_folder;
    options.mirrors = mirrors_;
    options.rendering = pause_;
    // The lambda returns proxy_settings_ as it stands when called, so a test sets the fields
    // before Start.
    options.proxy = [this] { return proxy_settings_; };
    // Scaled timings: a 1-"second" retry at 10 ms per second is a 10 ms delay, and the rest is 30
    // ms. An interval of N "minutes" at 20 ms each gives N*20 ms, e.g. 1000 gives 20000.
    options.schedule.retry_delay_s = 1;
    options.schedule.ms_per_second = 10;
    options.schedule.rest_ms = 30;
    options.schedule.ms_per_minute = 20;
    options.schedule.update_interval_min = interval_min;
    // failures_ and delays_ record each reported failure code and each scheduled delay in ms, for
    // the tests to compare.
    options.on_failure = [this](HRESULT result) { failures_.Add(result); };
    options.on_schedule = [this](std::uint32_t delay) { delays_.Add(delay); };
    ASSERT_EQ(CreateCallback(completion_.Put()), S_OK);
    CallbackRegistration registration;
    // results_ collects the completion arguments; the tests below expect 0 for a finished raster
    // build.
    ASSERT_EQ(completion_->Register(RecordResult, &results_, &registration), S_OK);
    ASSERT_EQ(CreateCloudManager(options, manager_.Put()), S_OK);
    manager_->SetCompletionCallback(completion_.get());
  }

  std::string ImagePath() const { return data_.path() + kCloudImageFileName; }
  std::string LogText() const { return ReadFile(data_.path() + kLogFileName); }
  // Asks the test server how many times `path` was requested. The body is parsed with atoi, so an
  // unreadable reply counts as 0.
  int Hits(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    HttpGetToMemory(server_->Url("/hits" + path).c_str(), &bytes, HttpOptions());
    return std::atoi(std::string(bytes.begin(), bytes.end()).c_str());
  }
  // The raster's size, read under the shared lock.
  std::pair<int, int> RasterSize() {
    // The lock brackets both getter calls, so width and height come from the same raster.
    manager_->LockShared();
    std::pair<int, int> size{manager_->GetCloudRaster()->GetWidth(), manager_->GetCloudRaster()->GetHeight()};
    manager_->UnlockShared();
    return size;
  }

  static TempFolder* served_;
  static std::string* good_;
  static testing::LocalHttpServer* server_;
  static testing::LocalProxy* proxy_;
  TempFolder data_;
  ProxySettings proxy_settings_;
  Ref<CountingPause> pause_ = Ref<CountingPause>::Adopt(new CountingPause);
  Ref<IXMLPreferences> mirrors_;
  Ref<ICloudManager> manager_;
  Ref<ICallback> completion_;
  testing::Recorder<std::intptr_t> results_;
  testing::Recorder<std::uint32_t> delays_;
  testing::Recorder<HRESULT> failures_;
};
TempFolder* CloudManagerTest::served_ = nullptr;
std::string* CloudManagerTest::good_ = nullptr;
testing::LocalHttpServer* CloudManagerTest::server_ = nullptr;
testing::LocalProxy* CloudManagerTest::proxy_ = nullptr;

TEST_F(CloudManagerTest, DownloadsSavesAndBuildsTheRaster) {
  Start({"/files/good.jpg"});
  // WaitFor(1) blocks until one completion value has arrived.
  EXPECT_EQ(results_.WaitFor(1), std::vector<std::intptr_t>{0});
  // After a success the next attempt waits the update interval: 1000 "minutes" of 20 ms.
  EXPECT_EQ(delays_.WaitFor(1), std::vector<std::uint32_t>{20'000});
  EXPECT_EQ(ReadFile(ImagePath()), *good_);
  // The 64x32 image gives a 68x36 raster: four more columns and four more rows than the image.
  EXPECT_EQ(RasterSize(), std::make_pair(68, 36));
  EXPECT_TRUE(manager_->HasCloudRaster());
  // One raster build paused and resumed rendering exactly once.
  EXPECT_EQ(pause_->paused.load(), 1);
  EXPECT_EQ(pause_->resumed.load(), 1);
  std::uint8_t* bits = manager_->LockCloudBits();
  ASSERT_NE(bits, nullptr);
  const int stride = manager_->GetCloudRaster()->GetStride();
  // In each row, bytes 64 to 67 must repeat bytes 0 to 3.
  for (int y = 0; y < 36; ++y)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(bits[y * stride + 64 + k], bits[y * stride + k]);
  manager_->UnlockCloudBits();
  // A new interval restarts the timer with it.
  manager_->SetUpdateInterval(2);
  EXPECT_EQ(manager_->GetUpdateInterval(), 2u);
  // An interval of 2 at 20 ms per "minute" makes the second recorded delay 40.
  EXPECT_EQ(delays_.WaitFor(2)[1], 40u);
}

TEST_F(CloudManagerTest, AfterASuccessTheIntervalBringsTheNextDownload) {
  // With a 1-"minute" interval, each success waits 20 ms before the next download.
  Start({"/files/good.jpg"}, 1);  // a 20 ms "minute"
  // Three downloads with no request in between: each success schedules the interval.
  EXPECT_EQ(results_.WaitFor(3), (std::vector<std::intptr_t>{0, 0, 0}));
  EXPECT_EQ(delays_.WaitFor(3), (std::vector<std::uint32_t>{20, 20, 20}));
  // At least three, since a fourth request may already be under way.
  EXPECT_GE(Hits("/files/good.jpg"), 3);
}

TEST_F(CloudManagerTest, AFailedDownloadNeverReplacesTheLastGoodImage) {
  struct Case {
    const char* path;
    const char* log_line;
  };
  // Four kinds of failure: a body that is not an image, bytes that end like a JPEG but do not
  // decode, a missing file, and a truncated transfer from the server's /truncated path.
  const Case cases[] = {
      {"/files/notjpeg.jpg", "Failed with error -108. The downloaded file is not a valid JPEG."},
      {"/files/corrupt.jpg", "Failed creating cloud buffer with error -108."},
      {"/files/missing.jpg", "Failed with error 0xC3550058 to download clouds."},  // 88: the 404
      {"/truncated", "Failed with error 0xC3550012 to download clouds."},         // 18: partial file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The good image is rewritten before each Start. The manager then loads it at creation, and
    // the test can show the failed attempt left it unchanged.
    WriteFile(ImagePath(), *good_);
    Start({c.path});
    // The existing image was loaded at creation.
    EXPECT_TRUE(manager_->HasCloudRaster());
    EXPECT_EQ(RasterSize(), std::make_pair(68, 36));
    // The failure is retried 5 "seconds" (10 ms each) later.
    EXPECT_EQ(delays_.WaitFor(1), std::vector<std::uint32_t>{10});
    manager_.Reset();
    mirrors_.Reset();
    EXPECT_EQ(ReadFile(ImagePath()), *good_);
    EXPECT_NE(LogText().find(std::string("CCloudManager:")), std::string::npos);
    EXPECT_NE(LogText().find(c.log_line), std::string::npos) << LogText();
    EXPECT_TRUE(results_.Values().empty());  // never got as far as the raster
    EXPECT_FALSE(failures_.Values().empty());
    for (HRESULT failure : failures_.Values()) EXPECT_NE(failure, S_OK);
    // Only delays_ and failures_ are cleared between cases. results_ must stay empty through all
    // of them.
    delays_.Clear();
    failures_.Clear();
  }
}

TEST_F(CloudManagerTest, ElevenFailuresInARowRestThenStartAgain) {
  Start({});  // no mirror document: nothing to pick, -900 at every attempt
  // Expected delays: ten 10 ms retries, then a 30 ms rest at the eleventh failure, and the same
  // again. So the failure count starts over after the rest.
  std::vector<std::uint32_t> expected(10, 10);
  expected.push_back(30);
  expected.insert(expected.end(), 10, 10);
  expected.push_back(30);
  EXPECT_EQ(delays_.WaitFor(22), expected);
  manager_.Reset();
  const std::string log = LogText();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("Failed with error -900 to pick random cloud mirror.", at)) != std::string::npos; ++at)
    ++lines;
  // At least 22 lines, one per recorded delay; more attempts may be logged before the manager is
  // released.
  EXPECT_GE(lines, 22u);
}

TEST_F(CloudManagerTest, AnInvalidExistingImageIsReportedAndNotUsed) {
  WriteFile(ImagePath(), "not a jpeg at all");
  Start({});
  // An unreadable existing file leaves no raster, and GetCloudBits returns null.
  EXPECT_FALSE(manager_->HasCloudRaster());
  EXPECT_EQ(manager_->GetCloudBits(), nullptr);
  manager_.Reset();
  EXPECT_NE(LogText().find("Failed with error -108. The existing clouds file is not a valid JPEG."), std::string::npos);
}

TEST_F(CloudManagerTest, ThroughTheProxyCredentialsStayOutOfTheLog) {
  // First round: the proxy rejects the wrong password, so the attempt fails, is retried after 10
  // ms, and builds no raster.
  proxy_settings_.enabled = true;
  proxy_settings_.use_system_settings = false;
  proxy_settings_.address = "127.0.0.1";
  proxy_settings_.port = static_cast<std::int16_t>(proxy_->port());
  proxy_settings_.requires_auth = true;
  proxy_settings_.user_name = kProxyUser;
  proxy_settings_.password = "wrong-secret-pw";
  Start({"/files/good.jpg"});
  EXPECT_EQ(delays_.WaitFor(1), std::vector<std::uint32_t>{10});
  EXPECT_FALSE(manager_->HasCloudRaster());
  // The right password now: the next attempt gets through.
  manager_.Reset();
  mirrors_.Reset();
  proxy_settings_.password = kProxyPassword;
  delays_.Clear();
  Start({"/files/good.jpg"});
  EXPECT_EQ(results_.WaitFor(1), std::vector<std::intptr_t>{0});
  EXPECT_EQ(ReadFile(ImagePath()), *good_);
  manager_.Reset();
  const std::string log = LogText();
  // The download failure is logged, but no credential appears anywhere in the log.
  EXPECT_NE(log.find("to download clouds."), std::string::npos);
  EXPECT_EQ(log.find("wrong-secret-pw"), std::string::npos);
  EXPECT_EQ(log.find(kProxyPassword), std::string::npos);
  EXPECT_EQ(log.find(kProxyUser), std::string::npos);
}

TEST_F(CloudManagerTest, StopEndsAStalledDownloadAndIsFinal) {
  Start({"/stall"});
  // Polls up to 2000 times at 5 ms, about 10 s, until the server has seen the stalled request.
  // Stop then meets a download in progress.
  for (int i = 0; i < 2000 && Hits("/stall") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(Hits("/stall"), 1);
  EXPECT_EQ(manager_->Stop(), S_OK);  // would wait for the low-speed limit without the quit check
  // A second Stop still returns S_OK. After Stop, UpdateNow reports kErrNoWorker, and no delay was
  // ever scheduled.
  EXPECT_EQ(manager_->Stop(), S_OK);
  EXPECT_EQ(manager_->UpdateNow(), kErrNoWorker);
  EXPECT_TRUE(delays_.Values().empty());
}

TEST_F(CloudManagerTest, UpdateNowAndProgress) {
  // The first download completes before any progress callback is set, so percents only sees the
  // UpdateNow download.
  Start({"/files/other.jpg"});
  EXPECT_EQ(results_.WaitFor(1).size(), 1u);
  Ref<ICallback> progress;
  ASSERT_EQ(CreateCallback(progress.Put()), S_OK);
  testing::Recorder<std::intptr_t> percents;
  CallbackRegistration registration;
  ASSERT_EQ(progress->Register(RecordResult, &percents, &registration), S_OK);
  manager_->SetProgressCallback(progress.get());
  EXPECT_EQ(manager_->GetProgressCallback(), progress.get());
  // UpdateNow starts a download at once instead of waiting out the 1000-"minute" interval; the
  // second completion comes from it.
  ASSERT_EQ(manager_->UpdateNow(), S_OK);
  EXPECT_EQ(results_.WaitFor(2).size(), 2u);
  std::vector<std::intptr_t> seen = percents.Values();
  ASSERT_FALSE(seen.empty());
  // Progress ends at 100, and every reported value lies in [0, 100].
  EXPECT_EQ(seen.back(), 100);
  for (std::intptr_t p : seen) {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 100);
  }
  // The 40x20 image gives a 44x24 raster, again four more each way.
  EXPECT_EQ(RasterSize(), std::make_pair(44, 24));
}

// Makes a file of `size` bytes without writing them (a sparse file) that ends with `tail`.
void MakeSparseFile(const std::string& path, off_t size, const std::string& tail) {
  // O_TRUNC empties an existing file first. ftruncate then extends it to `size` without writing
  // data, and pwrite puts `tail` in the last bytes. `size` must be at least tail.size().
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
            static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

TEST_F(CloudManagerTest, TheExistingImageIsJudgedByItsTailAndSizeBeforeItIsRead) {
  // The cases sit on either side of kMaxCloudFileBytes: exactly at it the file is read, one byte
  // past it the size alone refuses it.
  constexpr off_t kBound = static_cast<off_t>(kMaxCloudFileBytes);
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* log_line;
  };
  const Case cases[] = {
      // 1.2 GB that do not end like a JPEG: refused by the tail alone.
      {"large, no JPEG end", [](const std::string& p) { MakeSparseFile(p, off_t{1200} << 20, std::string(4, '\0')); },
       "Failed with error -108. The existing clouds file is not a valid JPEG."},
      // Larger than any cloud image but ending like one: refused by its size (EFBIG).
      {"one byte over the bound", [&](const std::string& p) { MakeSparseFile(p, kBound + 1, "\xFF\xD9"); },
       "Failed creating cloud buffer with error 27."},
      // At the bound it is read, and found not to be a picture.
      {"at the bound", [&](const std::string& p) { MakeSparseFile(p, kBound, "\xFF\xD9"); },
       "Failed creating cloud buffer with error -108."},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
       "Failed creating cloud buffer with error 21."},  // EISDIR
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder images;
    const std::string image = images.path() + kCloudImageFileName;
    c.make(image);
    // Each case gets its own image folder and no mirror document, so only the load at creation is
    // observed.
    Start({}, 1000, images.path());
    EXPECT_FALSE(manager_->HasCloudRaster());
    manager_.Reset();
    mirrors_.Reset();
    EXPECT_NE(LogText().find(c.log_line), std::string::npos) << LogText();
    ::rmdir(image.c_str());
    // rmdir clears the folder case and remove the file cases; the call that does not apply just
    // fails. The log is emptied so the next case's line is found alone.
    std::remove(image.c_str());
    WriteFile(data_.path() + kLogFileName, "");
  }
}

// A data folder that refuses the image: the attempt fails with the system error, and the
// worker goes on as after any failure.
struct RefusedSave {
  const char* name;
  int error;
  // PrintTo gives gtest the case name for failure messages.
  friend void PrintTo(const RefusedSave& r, std::ostream* out) { *out << r.name; }
};

class RefusedSaveTest : public CloudManagerTest, public ::testing::WithParamInterface<RefusedSave> {};

TEST_P(RefusedSaveTest, IsCountedRetriedAndLaterRequestsAreServed) {
  TempFolder images;
  std::string folder = images.path();
  std::unique_ptr<testing::ImmutableFolder> immutable;
  // The refusal, and how it is lifted again.
  std::function<void()> lift;
  // EPERM uses an immutable folder, which needs file system support and privileges; the test is
  // skipped without them. Otherwise a plain file named "data" sits where the folder should be,
  // giving ENOTDIR.
  if (GetParam().error == EPERM) {
    immutable = std::make_unique<testing::ImmutableFolder>(folder);
    if (!immutable->ok()) GTEST_SKIP() << "no immutable folders here (file system or privileges)";
    lift = [&] { immutable->Lift(); };
  } else {
    folder += "data/";  // a file where the folder should be
    WriteFile(images.path() + "data", "a file");
    lift = [&] {
      std::remove((images.path() + "data").c_str());
      ::mkdir(folder.c_str(), 0755);
    };
  }
  Start({"/files/good.jpg"}, 1000, folder);
  // Every failure is counted: ten retries 10 ms apart, then the rest.
  std::vector<std::uint32_t> expected(10, 10);
  expected.push_back(30);
  EXPECT_EQ(delays_.WaitFor(11), expected);
  // The first failure reported is the system error passed through SystemError.
  EXPECT_EQ(failures_.WaitFor(1), std::vector<HRESULT>{SystemError(GetParam().error)});
  EXPECT_NE(LogText().find("Failed writing clouds JPEG to disk with error " + std::to_string(GetParam().error) + "."),
            std::string::npos)
      << LogText();
  EXPECT_TRUE(results_.Values().empty());

  // Once the refusal is lifted, UpdateNow's download is saved and built without waiting for the
  // next scheduled attempt.
  lift();
  EXPECT_EQ(manager_->UpdateNow(), S_OK);
  EXPECT_EQ(results_.WaitFor(1), std::vector<std::intptr_t>{0});
  EXPECT_EQ(ReadFile(folder + kCloudImageFileName), *good_);
  EXPECT_EQ(RasterSize(), std::make_pair(68, 36));
}

// The name generator makes each parameter's name the test-name suffix, e.g. .../Immutable and
// .../IsAFile.
INSTANTIATE_TEST_SUITE_P(Folders, RefusedSaveTest,
                         ::testing::Values(RefusedSave{"Immutable", EPERM}, RefusedSave{"IsAFile", ENOTDIR}),
                         [](const ::testing::TestParamInfo<RefusedSave>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbiscape
