// orbiscape-render --update-clouds [--mirrors FILE]
#include "cli/update_clouds_command.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits.h>
#include <string>

#include "clouds/cloud_manager.h"
#include "clouds/xml_preferences.h"
#include "net/connection_test.h"
#include "prefs/plist.h"
#include "prefs/preferences.h"
#include "toolbox/callback.h"
#include "toolbox/files.h"
#include "toolbox/log.h"
#include "toolbox/sync.h"

namespace orbiscape::cli {
namespace {

// The mirror document installed beside the program: <prefix>/share/orbiscape/.
std::string InstalledMirrorDocument() {
  char exe[PATH_MAX];
  // readlink does not add a terminating zero, so only the returned length `n` is used to build the
  // string.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // On failure the path is empty, and the shipped copy is then given as empty.
  if (n <= 0) return {};
  std::string dir(exe, static_cast<std::size_t>(n));
  // Drops the file name, e.g. /usr/bin/orbiscape-render becomes /usr/bin, which leads to
  // /usr/bin/../share/orbiscape/ plus the document name.
  dir.erase(dir.rfind('/'));
  return dir + "/../share/orbiscape/" + kMirrorDocumentFileName;
}

struct Outcome {
  Event done{true, false};
  // Written by the failure callback and read by this thread after the wait.
  HRESULT result = S_OK;
};

// The failed attempt's result as the line tells it: a system error by its text, the others
// (the system's own codes, transfer errors) also in hexadecimal.
std::string DescribeFailure(HRESULT result) {
  char text[160];
  // A positive code is shown with its strerror text; others in hexadecimal, e.g. -1 becomes "-1
  // (0xFFFFFFFF)".
  if (result > 0)
    std::snprintf(text, sizeof text, "%d (%s)", result, std::strerror(result));
  else
    std::snprintf(text, sizeof text, "%d (0x%08X)", result, static_cast<unsigned>(result));
  return text;
}

}  // namespace

int RunUpdateCloudsCommand(Arguments& args) {
  // Taking the command's own flag keeps Finish from rejecting it.
  args.TakeFlag("--update-clouds");
  std::string mirrors_file;
  const bool given_mirrors = args.TakeValue("--mirrors", &mirrors_file);
  args.Finish();
  // Checked before the library or log are started, so a bad path costs nothing.
  if (given_mirrors && !IsFile(mirrors_file)) throw UsageError("--mirrors: no such file: " + mirrors_file);

  // Paired with LibraryStop at the end; the branches below set `status` instead of returning, so
  // the shutdown steps run.
  LibraryStart(PreferencesSubfolder());
  const std::string data_folder = GetDataFolder();
  SetUpLog(data_folder);
  LoadGeneralSettings();
  Ref<IMainPrefs> prefs;
  // The result is not checked; an empty `prefs` only means no proxy settings are passed on.
  CreateMainPrefs(prefs.Put());

  MirrorListOptions mirror_options;
  mirror_options.data_folder = data_folder;
  if (given_mirrors)
    mirror_options.given_copy = mirrors_file;
  else
    mirror_options.shipped_copy = InstalledMirrorDocument();
  Ref<IXMLPreferences> mirrors;
  int status = kExitFailure;
  if (CreateXMLPreferences(mirror_options, mirrors.Put()) != S_OK) {
    std::fprintf(stderr, "%s: cannot read the mirror document\n", kProgramName);
  } else if (given_mirrors && !CFHolder<__CFDictionary>(mirrors->CopyDocument())) {
    std::fprintf(stderr, "%s: --mirrors: not a mirror document: %s\n", kProgramName, mirrors_file.c_str());
    status = kExitUsage;
  } else {
    Outcome outcome;
    CloudManagerOptions options;
    options.data_folder = data_folder;
    options.mirrors = mirrors;
    if (prefs) {
      // Proxy settings are read only when the manager asks for them; the captured `prefs` lives
      // until the end of this function.
      options.proxy = [&prefs] {
        ProxySettings settings;
        prefs->GetProxySettings(&settings);
        return settings;
      };
    }
    options.on_failure = [&outcome](HRESULT result) { outcome.result = result; };
    // The first scheduling ends the one attempt, whatever its outcome.
    options.on_schedule = [&outcome](std::uint32_t) { outcome.done.Set(); };
    Ref<ICloudManager> manager;
    if (CreateCloudManager(options, manager.Put()) != S_OK) {
      std::fprintf(stderr, "%s: cannot start the cloud download\n", kProgramName);
    } else {
      // Blocks until the first scheduling, which ends the one attempt; the manager is stopped
      // before its result is read.
      outcome.done.Wait();
      manager->Stop();
      if (outcome.result == S_OK) {
        std::printf("%s%s\n", data_folder.c_str(), kCloudImageFileName);
        status = kExitOk;
      } else {
        std::fprintf(stderr, "%s: the cloud download failed with error %s; see %s%s\n", kProgramName,
                     DescribeFailure(outcome.result).c_str(), data_folder.c_str(), kLogFileName);
      }
    }
  }
  // References are released before the log and the library are shut down.
  mirrors.Reset();
  prefs.Reset();
  ShutDownLog();
  LibraryStop();
  return status;
}

}  // namespace orbiscape::cli
