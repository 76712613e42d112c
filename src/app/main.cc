// orbiscape: the background program. Start-up (the log, the single instance, the libraries,
// the application object), the main loop, and shutdown in a fixed order.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/qt_shell.h"
#include "app/tray_icon.h"
#include "prefs/folders.h"
#include "prefs/plist.h"
#include "system/bus_loop.h"
#include "system/local_server.h"
#include "system/texts.h"
#include "toolbox/log.h"

namespace orbiscape {
namespace {

// The source name given to this file's log lines.
constexpr const char* kSource = "winMain";

constexpr char kUsage[] =
    "usage: orbiscape [--silent-start]\n"
    "       orbiscape --quit | --preferences | --update-desktop | --update-clouds\n"
    "       orbiscape --version | --help\n"
    "\n"
    "Without an option: starts Orbiscape, which draws the Earth as it is lit now as the desktop\n"
    "wallpaper and keeps it current; a second start opens the running one's preferences.\n"
    "  --silent-start     start with the map cache window minimised (as /silentstart, used at login)\n"
    "  --quit             ends the running Orbiscape, which puts your own wallpaper back\n"
    "  --preferences      opens the running Orbiscape's preferences\n"
    "  --update-desktop   draws and installs a new picture now\n"
    "  --update-clouds    downloads the cloud image now\n";

// Main matches the whole joined command line against each option, so an option combined with other
// arguments is not a client command.
struct ClientCommand {
  const char* option;
  std::uint32_t command;
};
constexpr ClientCommand kClientCommands[] = {
    {"--quit", kCommandQuit},
    {"--preferences", kCommandPreferences},
    {"--update-desktop", kCommandDesktopUpdate},
    {"--update-clouds", kCommandCloudUpdate},
};

// How long --quit waits for the running instance to have put the desktop back and ended.
constexpr auto kQuitWait = std::chrono::seconds(30);

// Sends one command to the running instance: 0, or 1 with one line on stderr. --quit
// returns once the instance has ended (its desktop put back).
int RunClient(const ClientCommand& c) {
  // Returns 1 with a message when no local server can be made.
  BusLoop bus;
  std::unique_ptr<ILocalServer> server = CreateLocalServer(&bus);
  if (!server) {
    std::fprintf(stderr, "orbiscape: no session to reach a running Orbiscape in\n");
    return 1;
  }
  std::string error;
  switch (server->Send(c.command, &error)) {
    case SendResult::kSent:
      // For --quit, polls every 50 ms for up to kQuitWait so the caller returns only after the
      // instance has ended.
      if (c.command == kCommandQuit) {
        const auto until = std::chrono::steady_clock::now() + kQuitWait;
        while (server->InstanceRuns()) {
          if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "orbiscape: Orbiscape is still quitting\n");
            return 1;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      break;
    case SendResult::kNoInstance:
      std::fprintf(stderr, "orbiscape: Orbiscape is not running\n");
      return 1;
    case SendResult::kNotReady:
      std::fprintf(stderr, "orbiscape: Orbiscape is still starting; try again in a moment\n");
      return 1;
    case SendResult::kRefused:
      std::fprintf(stderr, "orbiscape: %s refused: %s\n", c.option, error.c_str());
      return 1;
    case SendResult::kFailed:
      std::fprintf(stderr, "orbiscape: %s failed: %s\n", c.option, error.c_str());
      return 1;
  }
  return 0;
}

// SIGTERM, SIGINT and SIGHUP reach the Qt main thread through a pipe.
int g_signal_pipe[2] = {-1, -1};

// Only write is called here, which is allowed in a signal handler. The pipe is non-blocking, so a
// full pipe drops the byte instead of blocking the handler.
void OnSignal(int) {
  const char byte = 1;
  (void)!write(g_signal_pipe[1], &byte, 1);
}

// If the pipe cannot be made, no handler is installed and these signals keep their default action.
// g_signal_pipe[0] then stays -1, so StartupBody creates no notifier. SA_RESTART restarts system
// calls that a signal interrupts.
void CatchQuitSignals() {
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
}

// readlink does not terminate the buffer, so the count n bounds the copy. A failure gives an empty
// path.
std::string ProgramPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The start-up body: its steps in order; the first failure ends it after undoing the steps
// done. Answers the result of the step that ran last.
StartupResult StartupBody(const std::string& command_line, log4cpp::Category& log, QtShell& shell,
                          ILocalServer* server, BusLoop* bus) {
  // Each step's tag and number go into the failure dialog that Main shows for a failed result.
  StartupResult result{S_OK, kStartupBodyTag, 63};  // nothing to initialise for the threads

  // Any nonzero CURLcode counts as failure, and the body ends before anything else is set up.
  result = {static_cast<HRESULT>(curl_global_init(CURL_GLOBAL_DEFAULT)), kStartupBodyTag, 69};
  if (result.code != S_OK) return result;

  // Declared before the application object's scope, so it is destroyed after the object.
  TrayIcon tray;  // outlives the application object
  AppEnvironment environment;
  environment.shell = &shell;
  environment.tray_view = &tray;
  environment.server = server;
  environment.bus = bus;
  environment.program_path = ProgramPath();
  SetAppEnvironment(environment);
  std::vector<ClassEntry> table = MakeClassTable();
  result = {StartFactories(table), kStartupBodyTag, 75};
  if (result.code == S_OK) {
    Ref<IOrbiscape> app;
    result = {CreateInstance(kClsidApplication, nullptr, IOrbiscape::kIid, reinterpret_cast<void**>(app.Put())),
              kStartupBodyTag, 81};
    if (result.code == S_OK) {
      // The session's end and the quit signals quit in order.
      if (server) {
        IOrbiscape* raw = app.get();
        // The session-end handler may run on another thread, so it queues QuitRequested onto the
        // shell's thread. The raw pointer stays valid because the handler is cleared before
        // app.Reset.
        server->OnSessionEnd([&shell, raw] { QMetaObject::invokeMethod(&shell, [&shell, raw] { shell.QuitRequested(raw); }, Qt::QueuedConnection); });
      }
      QSocketNotifier* notifier = nullptr;
      if (g_signal_pipe[0] >= 0) {
        notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read);
        IOrbiscape* raw = app.get();
        QObject::connect(notifier, &QSocketNotifier::activated, [&shell, raw] {
          char bytes[16];
          // Drains every pending byte, so signals that arrived together give one quit request.
          while (read(g_signal_pipe[0], bytes, sizeof bytes) > 0) {
          }
          shell.QuitRequested(raw);
        });
      }
      shell.SetApplication(app.get());
      StartupResult init;
      // Init reports through `init`, and its return value is not used.
      app->Init(&init, command_line, &log);
      result = init.code != S_OK ? init : StartupResult{S_OK, kStartupBodyTag, 87};
      if (result.code == S_OK) result = {app->Run(), kStartupBodyTag, 103};
      // Teardown order: the notifier and the session handler go first, then the shell forgets the
      // object, so no quit request can reach the object after it is released.
      delete notifier;
      if (server) server->OnSessionEnd(nullptr);
      shell.SetApplication(nullptr);
      shell.StopAccepting();
      app.Reset();  // the application object tears down: the desktop is put back here
    }
    // Reached only when StartFactories succeeded.
    StopFactories(table);
  }
  // Runs on every path after curl_global_init succeeded.
  curl_global_cleanup();
  return result;
}

int Main(int argc, char** argv) {
  std::string command_line;
  // The arguments are joined with single spaces, so "--silent-start" reaches Init as the command
  // line.
  for (int i = 1; i < argc; ++i) command_line += (i > 1 ? " " : "") + std::string(argv[i]);
  if (command_line == "--version") {
    std::printf("orbiscape %s\n", VersionText().c_str());
    return 0;
  }
  if (command_line == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (const ClientCommand& c : kClientCommands)
    if (command_line == c.option) return RunClient(c);

  // Starting needs at least one of DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM to be non-empty.
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if ((display == nullptr || !*display) && (wayland == nullptr || !*wayland) && (platform == nullptr || !*platform)) {
    std::fprintf(stderr, "orbiscape: no display to run on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    return 1;
  }

  LibraryStart(PreferencesSubfolder());
  const std::string name = Text(4999);
  // Qt is given only the program name, so it parses none of the user's arguments.
  int qt_argc = 1;
  QApplication qt(qt_argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(name.c_str()));
  // Closing the preferences or another window must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QtShell shell;
  CatchQuitSignals();

  HRESULT exit_code = 0;
  bool log_open = false;
  try {
    char data_folder[1024];
    // A missing or empty data folder ends the program before the log exists, answering an ENOENT
    // system error.
    if (!GetDataFolder(data_folder, sizeof data_folder) || data_folder[0] == '\0') {
      shell.ShowAlert(AlertKind::kStop, Text(5082), Text(5083));
      LibraryStop();
      return SystemError(ENOENT);
    }
    log4cpp::Category& log = SetUpLog(data_folder);
    log_open = true;

    BusLoop bus;
    std::unique_ptr<ILocalServer> server = CreateLocalServer(&bus);
    // With no server, the claim counts as failed.
    const InstanceClaim claim = server ? server->Claim() : InstanceClaim::kFailed;
    // A running instance is asked to open its preferences, and this process ends with 0. kNotReady
    // only leaves a log note.
    if (claim == InstanceClaim::kRunning) {
      std::string error;
      if (server->Send(kCommandPreferences, &error) == SendResult::kNotReady)
        ORB_LOG(log, log4cpp::Priority::NOTICE, kSource, "orbiscapeWindow==NULL\n");
      server.reset();
      ShutDownLog();
      LibraryStop();
      return 0;
    }
    // The program runs on without the server, so it gets no commands from other processes and no
    // session-end notice.
    if (claim == InstanceClaim::kFailed) {
      ORB_LOG(log, log4cpp::Priority::ALERT, kSource, "creation of the event failed with error %d.\n",
              server ? E_FAIL : SystemError(ENOENT));
      server.reset();
    }

    log.log(log4cpp::Priority::INFO, "Starting Orbiscape %s.\n", VersionText().c_str());
    const StartupResult result = StartupBody(command_line, log, shell, server.get(), &bus);
    exit_code = result.code;
    if (server) server->Withdraw();
    server.reset();
    // Any failure except cancellation (-128) shows its code, tag and line in an always-on-top
    // dialog.
    if (result.code != 0 && result.code != kErrCancelled) {
      QMessageBox box(QMessageBox::Critical, QString::fromUtf8(name.c_str()),
                      QString::fromUtf8(FormatText(1009, static_cast<unsigned>(result.code), result.tag, result.line).c_str()),
                      QMessageBox::Ok);
      box.setWindowFlag(Qt::WindowStaysOnTopHint);
      box.exec();
    }
  } catch (const std::exception&) {
    shell.ShowAlert(AlertKind::kStop, Text(5084), Text(5085));
    // An exception ends the program with 0 after the alert.
    exit_code = 0;
  }
  if (log_open) ShutDownLog();
  LibraryStop();
  return exit_code;
}

}  // namespace
}  // namespace orbiscape

int main(int argc, char** argv) { return orbiscape::Main(argc, argv); }
