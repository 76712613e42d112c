// Transfers against real servers on loopback: the Python test server and tinyproxy.
#include "net/http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_servers.h"
#include "net/connection_test.h"
#include "prefs/plist.h"

namespace orbiscape {
namespace {

using testing::LocalHttpServer;
using testing::LocalProxy;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// Served as doc.xml and expected back byte for byte; as a real property list it is also the
// document the connection test accepts and saves.
constexpr char kPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict><key>CloudServers</key><array><dict><key>csURL</key>"
    "<string>http://127.0.0.1/clouds.jpg</string></dict></array></dict></plist>\n";
// The only credentials tinyproxy's BasicAuth line admits.
constexpr char kProxyUser[] = "orbuser";
constexpr char kProxyPassword[] = "s3cret-Pa55";

// Bytes as a string, for comparing bodies.
std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// One folder, one test server and one proxy are shared by all tests of the suite, held in static
// members.
class HttpTest : public ::testing::Test {
 protected:
  // The library starts first; the files are written before the server starts serving the folder
  // under /files/, and the proxy writes its configuration into the same folder.
  static void SetUpTestSuite() {
    LibraryStart("");
    folder_ = new TempFolder;
    WriteFile(folder_->path() + "doc.xml", kPlist);
    WriteFile(folder_->path() + "page.html", "<html><body>Sign in</body></html>");
    WriteFile(folder_->path() + "other.xml", "<?xml version=\"1.0\"?><html><body/></html>");
    server_ = new LocalHttpServer;
    ASSERT_TRUE(server_->Start(folder_->path()));
    proxy_ = new LocalProxy;
    ASSERT_TRUE(proxy_->Start(folder_->path(), kProxyUser, kProxyPassword));
  }
  // Teardown runs in reverse order: the proxy and then the server end before the folder is
  // removed, and the library stops last.
  static void TearDownTestSuite() {
    delete proxy_;
    delete server_;
    delete folder_;
    LibraryStop();
  }
  static TempFolder* folder_;
  static LocalHttpServer* server_;
  static LocalProxy* proxy_;
};
TempFolder* HttpTest::folder_ = nullptr;
LocalHttpServer* HttpTest::server_ = nullptr;
LocalProxy* HttpTest::proxy_ = nullptr;

TEST_F(HttpTest, TransfersAndTheirResults) {
  // Each case gives the path, the size bound, the low-speed limit and the overall time-out, then
  // the expected result code, HTTP status and body.
  struct Case {
    const char* path;
    std::size_t max_bytes;
    long low_speed_bytes, low_speed_seconds, total_s;
    int expected;
    long status;
    const char* body;  // nullptr: not compared
  };
  // "/big/1048576" is exactly 1 << 20 bytes and succeeds, so the size bound is inclusive; 2000000
  // bytes exceed it whether or not the length is announced.
  const Case cases[] = {
      {"/files/doc.xml", kHttpDefaultMaxBytes, 64, 120, 600, 0, 200, kPlist},
      {"/redirect/doc.xml", kHttpDefaultMaxBytes, 64, 120, 600, 0, 200, kPlist},
      // Bytes came, but the status is an error: 88, and the body is still handed back.
      {"/status/404", kHttpDefaultMaxBytes, 64, 120, 600, kHttpErrStatus, 404, "<html><body>error</body></html>"},
      {"/status/503", kHttpDefaultMaxBytes, 64, 120, 600, kHttpErrStatus, 503, nullptr},
      {"/files/missing.jpg", kHttpDefaultMaxBytes, 64, 120, 600, kHttpErrStatus, 404, nullptr},
      {"/truncated", kHttpDefaultMaxBytes, 64, 120, 600, 18 /* CURLE_PARTIAL_FILE */, 200, nullptr},
      // Size bound, with and without an announced length.
      {"/big/2000000", 1 << 20, 64, 120, 600, kHttpErrTooLarge, 200, nullptr},
      {"/endless", 1 << 20, 64, 120, 600, kHttpErrTooLarge, 200, nullptr},
      {"/big/1048576", 1 << 20, 64, 120, 600, 0, 200, nullptr},
      // A server that stalls or trickles is given up by the low-speed limit, or the
      // overall time-out when there is no low-speed limit.
      {"/stall", kHttpDefaultMaxBytes, 1, 2, 600, kHttpErrTimedOut, 200, nullptr},
      {"/trickle", kHttpDefaultMaxBytes, 100, 2, 600, kHttpErrTimedOut, 200, nullptr},
      {"/trickle", kHttpDefaultMaxBytes, 0, 0, 2, kHttpErrTimedOut, 200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpOptions options;
    options.max_bytes = c.max_bytes;
    options.low_speed_bytes = c.low_speed_bytes;
    options.low_speed_seconds = c.low_speed_seconds;
    options.total_timeout_s = c.total_s;
    std::vector<std::uint8_t> bytes;
    // Starts at -1 so that an unreported status cannot pass as a real one.
    long status = -1;
    EXPECT_EQ(HttpGetToMemory(server_->Url(c.path).c_str(), &bytes, options, &status), c.expected);
    EXPECT_EQ(status, c.status);
    if (c.body) {
      EXPECT_EQ(Text(bytes), c.body);
    }
    // Even failed and too-large transfers never hand back more than max_bytes.
    EXPECT_LE(bytes.size(), c.max_bytes);
  }
}

TEST_F(HttpTest, RefusesBadRequests) {
  std::vector<std::uint8_t> bytes;
  HttpOptions options;
  // A null URL and a null output vector both give -50 before any transfer.
  EXPECT_EQ(HttpGetToMemory(nullptr, &bytes, options), -50);
  EXPECT_EQ(HttpGetToMemory(server_->Url("/files/doc.xml").c_str(), nullptr, options), -50);
  // Addresses come from a downloaded document: no local files, no other protocols.
  EXPECT_EQ(HttpGetToMemory("file:///etc/hostname", &bytes, options), 1 /* CURLE_UNSUPPORTED_PROTOCOL */);
  // A refused protocol leaves the output empty.
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(HttpGetToMemory("ftp://127.0.0.1/x", &bytes, options), 1);
  // The port was just released by FreePort, so nothing listens there and connect fails.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::FreePort()) + "/";
  EXPECT_EQ(HttpGetToMemory(closed.c_str(), &bytes, options), 7 /* CURLE_COULDNT_CONNECT */);
}

struct ProgressLog {
  int calls = 0;
  std::int64_t last_expected = 0, last_received = 0;
  // Returned from every call; nonzero asks the transfer to stop.
  int answer = 0;
};

// Counts the calls and keeps only the latest expected and received sizes.
int RecordProgress(void* context, std::int64_t expected, std::int64_t received) {
  auto* log = static_cast<ProgressLog*>(context);
  ++log->calls;
  log->last_expected = expected;
  log->last_received = received;
  return log->answer;
}

// With answer 0 the last call sees the announced 300000 bytes both expected and received; with
// answer 1 the transfer ends with kHttpErrAborted before the whole body arrives.
TEST_F(HttpTest, ProgressSeesTheSizeAndCanAbort) {
  for (int answer : {0, 1}) {
    ProgressLog log;
    log.answer = answer;
    HttpOptions options;
    SetHttpProgress(&options, RecordProgress, &log);
    std::vector<std::uint8_t> bytes;
    int rc = HttpGetToMemory(server_->Url("/big/300000").c_str(), &bytes, options);
    EXPECT_GT(log.calls, 0);
    if (answer == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(log.last_expected, 300000);
      EXPECT_EQ(log.last_received, 300000);
    } else {
      EXPECT_EQ(rc, kHttpErrAborted);
      EXPECT_LT(bytes.size(), 300000u);
    }
  }
}

// The test server takes the place of a proxy and echoes the credentials it was sent.
TEST_F(HttpTest, ProxyCredentialsAsSent) {
  // Optional fields tell an absent user or password apart from an empty one.
  struct Case {
    std::optional<std::string> user, password;
    int expected;
    const char* echoed;
  };
  // Credentials go out only when both are present; an empty password still counts, and a missing
  // one sends nothing, so the server answers 407.
  const Case cases[] = {
      {"alice", "pw", 0, "Basic YWxpY2U6cHc="},  // base64("alice:pw"), RFC 7617 §2
      {"alice", "", 0, "Basic YWxpY2U6"},        // base64("alice:"): the colon is sent
      {"alice", std::nullopt, kHttpErrStatus, nullptr},  // no password: nothing sent, 407
      {std::nullopt, "pw", kHttpErrStatus, nullptr},
  };
  for (const Case& c : cases) {
    HttpOptions options;
    options.proxy_host = "127.0.0.1";
    // The test server's own port is given as the proxy, so the absolute request lands there and
    // the echo shows the header.
    options.proxy_port = static_cast<std::uint16_t>(server_->port());
    options.proxy_user = c.user;
    options.proxy_password = c.password;
    std::vector<std::uint8_t> bytes;
    long status = 0;
    EXPECT_EQ(HttpGetToMemory("http://mirror.example/doc.xml", &bytes, options, &status), c.expected);
    if (c.echoed) {
      EXPECT_EQ(Text(bytes), c.echoed);
    } else {
      EXPECT_EQ(status, 407);
    }
  }
}

TEST_F(HttpTest, ThroughTinyproxyWithBasicAuthentication) {
  struct Case {
    std::optional<std::string> user, password;
    int expected;
    long status;
  };
  // A right password gets the file with 200, and no credentials get 407.
  const Case cases[] = {
      {kProxyUser, kProxyPassword, 0, 200},
      {kProxyUser, "wrong", kHttpErrStatus, 401},  // tinyproxy answers a wrong password so
      {std::nullopt, std::nullopt, kHttpErrStatus, 407},
  };
  for (const Case& c : cases) {
    HttpOptions options;
    options.proxy_host = "127.0.0.1";
    options.proxy_port = static_cast<std::uint16_t>(proxy_->port());
    options.proxy_user = c.user;
    options.proxy_password = c.password;
    std::vector<std::uint8_t> bytes;
    long status = 0;
    // The request is for the test server, reached through tinyproxy.
    EXPECT_EQ(HttpGetToMemory(server_->Url("/files/doc.xml").c_str(), &bytes, options, &status), c.expected);
    EXPECT_EQ(status, c.status);
    // A body is compared only when the transfer succeeded.
    if (c.expected == 0) {
      EXPECT_EQ(Text(bytes), kPlist);
    }
  }
}

TEST_F(HttpTest, ConnectionTestVerdicts) {
  // The location where RunConnectionTest keeps the saved copy of the downloaded document.
  const std::string save = folder_->path() + "saved/" + kMirrorDocumentFileName;
  ASSERT_EQ(system(("mkdir -p '" + folder_->path() + "saved'").c_str()), 0);
  // Seeds a previous copy so each case can show whether it was replaced.
  WriteFile(save, "previous good copy");
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::FreePort()) + "/";
  struct Case {
    std::string url;
    bool use_proxy;
    const char* password;
    const char* text;
    const char* file_after;  // what the saved copy holds afterwards
  };
  // Only the last case, the property list fetched through the proxy with the right password,
  // replaces the saved copy; HTML, an error status, a closed port and XML that is not a property
  // list all leave the earlier file.
  const Case cases[] = {
      {server_->Url("/files/page.html"), false, "", kUnexpectedResponseText, "previous good copy"},
      {server_->Url("/status/404"), false, "", "The server answered with HTTP status 404.", "previous good copy"},
      {closed, false, "", "Couldn't connect to server", "previous good copy"},
      // XML, but not a property list: the connection works, the good copy stays.
      {server_->Url("/files/other.xml"), false, "", kTestSuccessfulText, "previous good copy"},
      {server_->Url("/files/doc.xml"), true, "wrong", kUnexpectedResponseText, "previous good copy"},
      {server_->Url("/files/doc.xml"), true, kProxyPassword, kTestSuccessfulText, kPlist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Every proxy field is filled in each case, but only `use_proxy` decides whether the proxy is
    // used; `use_system` is off so the given host and port are the ones in play.
    ConnectionTestProxy proxy;
    proxy.use_proxy = c.use_proxy;
    proxy.use_system = false;
    proxy.host = "127.0.0.1";
    proxy.port = static_cast<std::uint16_t>(proxy_->port());
    proxy.requires_auth = true;
    proxy.user = kProxyUser;
    proxy.password = c.password;
    ConnectionTestResult result = RunConnectionTest(c.url, proxy, save);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(ReadFile(save), c.file_after);
    // `saved` is true exactly when the file now holds the property list.
    EXPECT_EQ(result.saved, std::string(c.file_after) == kPlist);
  }
  // Only the saved copy is left in its folder: no temporary file.
  EXPECT_EQ(system(("test \"$(ls -A '" + folder_->path() + "saved')\" = '" + kMirrorDocumentFileName + "'").c_str()), 0);
}

}  // namespace
}  // namespace orbiscape
