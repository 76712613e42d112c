// The mirror document against the loopback test server.
#include "clouds/xml_preferences.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "immutable_folder.h"
#include "local_servers.h"
#include "recorder.h"
#include "prefs/preferences.h"
#include "toolbox/log.h"

namespace orbiscape {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// Builds a mirror document: a plist whose CloudServers array holds one dict with csURL set to
// `url`, followed by an unrelated integer key, Other.
std::string Document(const std::string& url) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CloudServers</key><array><dict><key>csURL</key><string>" + url +
         "</string></dict></array><key>Other</key><integer>3</integer></dict></plist>\n";
}

// The first "csURL" of "CloudServers", or "".
std::string FirstUrl(CFDictionaryRef document) {
  // A null document, or a null result at any step of the walk, yields an empty string rather than
  // a failure.
  if (!document) return "";
  auto* array = CFCast<__CFArray>(DictionaryGetValue(document, StringConstant("CloudServers")));
  auto* entry = array ? CFCast<__CFDictionary>(ArrayGetValueAtIndex(array, 0)) : nullptr;
  auto* url = entry ? CFCast<__CFString>(DictionaryGetValue(entry, StringConstant("csURL"))) : nullptr;
  return url ? StringGetUtf8(url) : "";
}

// Each invocation adds one entry to the Recorder passed as context, so a test can count update
// notifications.
std::int32_t CountCall(ICallback*, void* context, std::intptr_t) {
  static_cast<testing::Recorder<int>*>(context)->Add(1);
  return 0;
}

// The loopback server and the folder it serves are shared by the whole suite: they are created
// once in SetUpTestSuite and deleted, server first, in TearDownTestSuite. Each test gets a fresh
// data folder, with the library and the log started in SetUp and stopped in reverse order in
// TearDown.
class MirrorListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_ = new TempFolder;
    WriteFile(served_->path() + "mirrors.xml", Document("http://fresh.example/clouds.jpg"));
    WriteFile(served_->path() + "page.html", "<html><body>Portal</body></html>");
    server_ = new testing::LocalHttpServer;
    ASSERT_TRUE(server_->Start(served_->path()));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete served_;
  }
  void SetUp() override {
    LibraryStart("");
    SetUpLog(data_.path());
    options_.data_folder = data_.path();
    // With these values a failing fetch is retried every 10 ms; after 10 retries the next failure
    // waits the 30 ms rest, and a success waits 100'000 ms.
    options_.schedule = {100'000, 10, 10, 30};  // success, retry, limit, rest (ms)
    // Every delay the object picks is recorded, so tests can compare the schedule exactly.
    options_.on_schedule = [this](std::uint32_t delay) { delays_.Add(delay); };
  }
  void TearDown() override {
    ShutDownLog();
    LibraryStop();
  }
  std::string LocalCopy() const { return data_.path() + kMirrorDocumentFileName; }

  static TempFolder* served_;
  static testing::LocalHttpServer* server_;
  TempFolder data_;
  MirrorListOptions options_;
  testing::Recorder<std::uint32_t> delays_;
};
TempFolder* MirrorListTest::served_ = nullptr;
testing::LocalHttpServer* MirrorListTest::server_ = nullptr;

// Three starts show the order of sources: a readable local copy wins, a damaged one falls back to
// the shipped document, and with neither the object is still created but holds no document.
TEST_F(MirrorListTest, StartsFromTheLocalCopyElseTheShippedOne) {
  WriteFile(LocalCopy(), Document("http://local.example/clouds.jpg"));
  options_.shipped_copy = ORB_SHIPPED_MIRRORS;
  {
    Ref<IXMLPreferences> mirrors;
    ASSERT_EQ(CreateXMLPreferences(options_, mirrors.Put()), S_OK);
    CFHolder<__CFDictionary> doc(mirrors->CopyDocument());
    EXPECT_EQ(FirstUrl(doc.get()), "http://local.example/clouds.jpg");
    EXPECT_NE(mirrors->GetWorkerThreadId(), 0u);
  }
  WriteFile(LocalCopy(), "damaged");
  {
    Ref<IXMLPreferences> mirrors;
    ASSERT_EQ(CreateXMLPreferences(options_, mirrors.Put()), S_OK);
    CFHolder<__CFDictionary> doc(mirrors->CopyDocument());
    // The shipped document names https mirrors of 2048 x 1024 images first.
    EXPECT_EQ(FirstUrl(doc.get()).rfind("https://", 0), 0u);
  }
  options_.shipped_copy.clear();
  {
    Ref<IXMLPreferences> mirrors;
    ASSERT_EQ(CreateXMLPreferences(options_, mirrors.Put()), S_OK);
    EXPECT_EQ(mirrors->CopyDocument(), nullptr);
    // Without an address nothing is fetched, and a request says so.
    ASSERT_EQ(mirrors->RequestUpdate(true), S_OK);
    Message m;
    // The result of the request arrives as a WM_USER message whose wparam carries the result code,
    // here kErrNothing.
    ASSERT_TRUE(GetMessage(&m, WM_USER, WM_USER));
    EXPECT_EQ(static_cast<std::int32_t>(m.wparam), kErrNothing);
    EXPECT_TRUE(delays_.Values().empty());
  }
}

TEST_F(MirrorListTest, ALocalCopyLargerThanAnyMirrorDocumentIsNotRead) {
  // 1u << 20 is 1'048'576 bytes; the case one byte over must fall back to the shipped document,
  // while a file of exactly the bound is still read.
  constexpr std::size_t kBound = 1u << 20;  // the largest mirror document read
  options_.shipped_copy = ORB_SHIPPED_MIRRORS;
  // Well formed, padded to one byte over the bound and then to the bound itself.
  const struct {
    std::size_t size;
    bool local_used;
  } cases[] = {{kBound + 1, false}, {kBound, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string padded = Document("http://local.example/clouds.jpg");
    // Spaces go before the last </dict>, which keeps the plist well formed; for kBound + 1 the
    // string grows from its base length to 1'048'577 bytes.
    padded.insert(padded.rfind("</dict>"), std::string(c.size - padded.size(), ' '));
    WriteFile(LocalCopy(), padded);
    Ref<IXMLPreferences> mirrors;
    ASSERT_EQ(CreateXMLPreferences(options_, mirrors.Put()), S_OK);
    CFHolder<__CFDictionary> doc(mirrors->CopyDocument());
    if (c.local_used)
      EXPECT_EQ(FirstUrl(doc.get()), "http://local.example/clouds.jpg");
    else
      EXPECT_EQ(FirstUrl(doc.get()).rfind("https://", 0), 0u);  // the shipped document
  }
}

// Runs the same refresh twice, the second time with the data folder immutable. The fetched
// document must reach CopyDocument and signal the callback either way, while the local copy is
// replaced only when the folder allows a save.
TEST_F(MirrorListTest, AGoodRefreshIsPublishedAndSavedWhereTheFolderAllows) {
  const std::string local = Document("http://local.example/clouds.jpg");
  options_.document_url = server_->Url("/files/mirrors.xml");
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "immutable data folder" : "data folder");
    WriteFile(LocalCopy(), local);
    std::optional<testing::ImmutableFolder> immutable;
    if (refused) {
      immutable.emplace(data_.path());
      // Skipping here ends the whole test, after the writable case has already run.
      if (!immutable->ok()) GTEST_SKIP() << "no immutable folders here (file system or privileges)";
    }
    Ref<ICallback> callback;
    ASSERT_EQ(CreateCallback(callback.Put()), S_OK);
    testing::Recorder<int> calls;
    CallbackRegistration registration;
    ASSERT_EQ(callback->Register(CountCall, &calls, &registration), S_OK);
    Ref<IXMLPreferences> mirrors;
    ASSERT_EQ(CreateXMLPreferences(options_, mirrors.Put()), S_OK);
    mirrors->SetUpdateCallback(callback.get());
    ASSERT_EQ(mirrors->RequestUpdate(true), S_OK);
    Message m;
    ASSERT_TRUE(GetMessage(&m, WM_USER, WM_USER));
    // A wparam of 0 is S_OK, meaning the requested refresh succeeded.
    EXPECT_EQ(static_cast<std::int32_t>(m.wparam), 0);
    CFHolder<__CFDictionary> doc(mirrors->CopyDocument());
    EXPECT_EQ(FirstUrl(doc.get()), "http://fresh.example/clouds.jpg");
    EXPECT_GE(calls.WaitFor(1).size(), 1u);
    // The attempt at start and the requested one were both good: a day until the next,
    // whether or not the copy could be saved.
    EXPECT_EQ(delays_.WaitFor(2), (std::vector<std::uint32_t>{100'000, 100'000}));
    // The object is released before the file checks, and the delays are cleared so that the next
    // pass waits for its own two.
    mirrors.Reset();
    delays_.Clear();
    if (refused) {
      immutable->Lift();
      // The refused save leaves the earlier local copy unchanged byte for byte, and the log
      // records the failure with error 1.
      EXPECT_EQ(ReadFile(LocalCopy()), local);
      EXPECT_NE(ReadFile(data_.path() + kLogFileName).find("Failed to save xml prefs with error 1."), std::string::npos);
    } else {
      EXPECT_EQ(ReadFile(LocalCopy()), ReadFile(served_->path() + "mirrors.xml"));
    }
  }
}

// A page that is not a plist and a 404 are both fetch failures. The schedule must match exactly,
// the local copy stays untouched, and the log names the class and the kind of failure.
TEST_F(MirrorListTest, FailuresKeepTheDocumentAndFollowTheSchedule) {
  const std::string local = Document("http://local.example/clouds.jpg");
  WriteFile(LocalCopy(), local);
  struct Case {
    const char* path;
    const char* log_line;
  };
  const Case cases[] = {
      {"/files/page.html", "Failed to parse xml prefs with error"},
      {"/status/404", "Failed to download xml prefs with error 88."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::Recorder<std::uint32_t> delays;
    // Each case gets a fresh Recorder, so WaitFor(12) counts only the delays of this case's
    // object.
    options_.on_schedule = [&delays](std::uint32_t delay) { delays.Add(delay); };
    options_.document_url = server_->Url(c.path);
    Ref<IXMLPreferences> mirrors;
    ASSERT_EQ(CreateXMLPreferences(options_, mirrors.Put()), S_OK);
    // Ten retries 10 ms apart, the eleventh failure rests, then retries again.
    std::vector<std::uint32_t> expected(10, 10);
    expected.push_back(30);
    expected.push_back(10);
    EXPECT_EQ(delays.WaitFor(12), expected);
    mirrors.Reset();
    EXPECT_EQ(ReadFile(LocalCopy()), local);
    EXPECT_NE(ReadFile(data_.path() + kLogFileName).find(std::string("CXMLPreferences:") ), std::string::npos);
    EXPECT_NE(ReadFile(data_.path() + kLogFileName).find(c.log_line), std::string::npos);
  }
}

// The mirror document address comes from kMirrorsUrlVariable when it is set, even to an empty
// value, and otherwise from the general preferences; with neither it is empty. XDG_CONFIG_HOME
// points at a temporary folder for the test and is restored afterwards.
TEST(MirrorDocumentUrlTest, FromTheEnvironmentElseThePreferenceFile) {
  TempFolder home;
  const char* old_home = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_home = old_home ? old_home : "";
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  unsetenv(kMirrorsUrlVariable);
  // Started after XDG_CONFIG_HOME points at the temporary home and kMirrorsUrlVariable is cleared.
  LibraryStart(PreferencesSubfolder());
  // Nothing set: empty, so no refresh.
  EXPECT_EQ(MirrorDocumentUrl(), "");
  CFHolder<__CFDictionary> general(DictionaryCreateMutable(nullptr));
  ASSERT_EQ(SetStringValue(general.get(), kMirrorsUrlKey, "https://prefs.example/list.xml"), 0);
  PreferencesSetAppValue(StringConstant(kGeneralPrefsKey), general.get(), StringConstant(kPrefsDomain));
  ASSERT_TRUE(PreferencesAppSynchronize(StringConstant(kPrefsDomain)));
  EXPECT_EQ(MirrorDocumentUrl(), "https://prefs.example/list.xml");
  // The environment comes first, even when it says "none".
  setenv(kMirrorsUrlVariable, "https://env.example/list.xml", 1);
  EXPECT_EQ(MirrorDocumentUrl(), "https://env.example/list.xml");
  // A variable that is set but empty still overrides the stored preference.
  setenv(kMirrorsUrlVariable, "", 1);
  EXPECT_EQ(MirrorDocumentUrl(), "");
  unsetenv(kMirrorsUrlVariable);
  LibraryStop();
  if (old_home) setenv("XDG_CONFIG_HOME", saved_home.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace orbiscape
