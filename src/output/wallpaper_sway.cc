// sway: "output NAME bg FILE MODE" over the IPC socket ($SWAYSOCK), per output. sway hands
// the pictures to a swaybg it starts; what that swaybg was told (its command line) is what
// the outputs show, and is read back from there; the user's backgrounds are recorded from it
// too. sway shows no span: the core cuts the desktop picture per output.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "output/wallpaper_backend.h"
#include "toolbox/log.h"

namespace orbiscape {
namespace {

// i3-ipc message types.
constexpr std::uint32_t kRunCommand = 0;
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kMaxReply = 1u << 24;
// The record of a desktop that showed no background.
constexpr const char* kNoBackground = "none";

constexpr PlacementName<std::string_view> kModes[] = {
    {kPlacementCentre, "center"}, {kPlacementTile, "tile"}, {kPlacementStretch, "stretch"},
    {kPlacementScaled, "fit"},    {kPlacementZoom, "fill"},
};

// An argument of a sway command taken as it is: sway's own quoting keeps backslashes and
// then expands the picture's path as a shell word, so every character that either would read
// is escaped by a backslash (bytes of UTF-8 characters pass as they are).
std::string Escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(std::isalnum(c) || c >= 0x80 || std::strchr("/._+,:@%-", ch) != nullptr)) out += '\\';
    out += ch;
  }
  return out;
}

bool HasControlCharacter(const std::string& text) {
  for (char ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return true;
  return false;
}

// The value of a JSON string starting at text[at] (the opening quote); escapes decoded.
std::string JsonString(const std::string& text, std::size_t at) {
  std::string out;
  for (std::size_t i = at + 1; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        const unsigned code = i + 4 < text.size() ? std::strtoul(text.substr(i + 1, 4).c_str(), nullptr, 16) : 0;
        i += 4;
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        break;
      }
      default: out += e;  // \" \\ \/
    }
  }
  return out;
}

class SwayIpc {
 public:
  explicit SwayIpc(const char* socket_path) {
    if (socket_path == nullptr || std::strlen(socket_path) >= sizeof(sockaddr_un{}.sun_path)) return;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SwayIpc() {
    if (fd_ >= 0) ::close(fd_);
  }
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  explicit operator bool() const { return fd_ >= 0; }

  // Sends one message and reads its reply.
  HRESULT Call(std::uint32_t type, const std::string& payload, std::string* reply) {
    if (fd_ < 0) return E_FAIL;
    std::string message(kMagic, sizeof kMagic);
    const auto length = static_cast<std::uint32_t>(payload.size());
    message.append(reinterpret_cast<const char*>(&length), 4);
    message.append(reinterpret_cast<const char*>(&type), 4);
    message += payload;
    if (HRESULT hr = WriteAll(message.data(), message.size()); hr != S_OK) return hr;
    char header[14];
    if (HRESULT hr = ReadAll(header, sizeof header); hr != S_OK) return hr;
    std::uint32_t reply_length = 0;
    std::memcpy(&reply_length, header + 6, 4);
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || reply_length > kMaxReply) return E_FAIL;
    reply->assign(reply_length, '\0');
    return ReadAll(reply->data(), reply_length);
  }

  // Runs a command; S_OK when sway answers that every part of it succeeded.
  HRESULT Run(const std::string& command, std::string* error) {
    std::string reply;
    if (HRESULT hr = Call(kRunCommand, command, &reply); hr != S_OK) return hr;
    std::string compact;
    for (char c : reply)
      if (c != ' ' && c != '\n') compact += c;
    if (compact.find("\"success\":false") == std::string::npos && compact.find("\"success\":true") != std::string::npos)
      return S_OK;
    if (const std::size_t at = reply.find("\"error\""); at != std::string::npos && error != nullptr)
      *error = JsonString(reply, reply.find('"', reply.find(':', at)));
    return E_FAIL;
  }

 private:
  HRESULT WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return SystemError(errno);
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return S_OK;
  }
  HRESULT ReadAll(char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::recv(fd_, data, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? E_FAIL : SystemError(errno);
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return S_OK;
  }

  int fd_ = -1;
};

// What one output's swaybg shows.
struct Background {
  std::string output;
  std::string image;
  std::string mode;
  std::string colour;
};

// A file of /proc: its size says 0, so it is read until its end (at most `max` bytes).
bool ReadProcFile(const std::string& path, std::size_t max, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buffer[4096];
  ssize_t n;
  while (text->size() < max && ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) text->append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return true;
}

// The arguments of the live swaybg that this sway started: sway detaches it, but hands it
// its environment, which names sway's socket.
bool ReadSwaybgArguments(std::vector<std::string>* args, long* pid = nullptr) {
  const char* socket = std::getenv("SWAYSOCK");
  if (socket == nullptr) return false;
  const std::string mark = std::string("SWAYSOCK=") + socket;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (found || !std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    std::string text;
    if (!ReadProcFile(dir + "/stat", 4096, &text)) continue;
    const std::size_t close = text.rfind(')');
    char state = 0;
    if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c", &state) != 1 || state == 'Z')
      continue;
    if (text.find("(swaybg)") == std::string::npos) continue;
    std::string environment;
    if (!ReadProcFile(dir + "/environ", 1 << 20, &environment)) continue;
    bool ours = false;
    for (std::size_t at = 0; at < environment.size() && !ours;) {
      const std::size_t end = environment.find('\0', at);
      ours = environment.compare(at, (end == std::string::npos ? environment.size() : end) - at, mark) == 0;
      at = end == std::string::npos ? environment.size() : end + 1;
    }
    if (!ours) continue;
    std::string cmdline;
    if (!ReadProcFile(dir + "/cmdline", 1 << 16, &cmdline)) continue;
    std::vector<std::string> words;
    std::string word;
    for (char c : cmdline) {
      if (c == '\0') {
        words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    const std::string& program = words.empty() ? word : words.front();
    const std::size_t slash = program.rfind('/');
    if (program.substr(slash == std::string::npos ? 0 : slash + 1) != "swaybg") continue;
    *args = std::move(words);
    if (pid != nullptr) *pid = std::atol(entry->d_name);
    found = true;
  }
  ::closedir(proc);
  return found;
}

// The -o/-i/-m/-c groups of swaybg's arguments, one per output.
std::vector<Background> ParseSwaybg(const std::vector<std::string>& args) {
  std::vector<Background> out;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    const std::string& option = args[i];
    const std::string& value = args[i + 1];
    if (option == "-o" || option == "--output") out.push_back({value, "", "", ""});
    if (out.empty()) out.push_back({"*", "", "", ""});
    if (option == "-i" || option == "--image") out.back().image = value;
    if (option == "-m" || option == "--mode") out.back().mode = value;
    if (option == "-c" || option == "--color") out.back().colour = value;
  }
  return out;
}

// What each output shows: swaybg's group for it, else the group of "*".
const Background* BackgroundOf(const std::vector<Background>& all, const std::string& output) {
  const Background* any = nullptr;
  for (const Background& b : all) {
    if (b.output == output) return &b;
    if (b.output == "*") any = &b;
  }
  return any;
}

class SwayBackend final : public WallpaperBackend {
 public:
  explicit SwayBackend(log4cpp::Category* log) : log_(log) {}

  const char* Name() const override { return "sway"; }
  bool CanSpan() const override { return false; }

  HRESULT Apply(const WallpaperSetting& setting, const MonitorList& monitors) override {
    std::string commands;
    std::vector<Background> wanted;
    for (const DisplayTarget& m : monitors) {
      std::string path;
      for (const MonitorPicture& p : setting.pictures)
        if (p.connector.empty() || p.connector == m.connector) path = p.path;
      if (HasControlCharacter(path) || HasControlCharacter(m.connector)) return E_INVALIDARG;
      if (!commands.empty()) commands += "; ";
      const std::string mode(path.empty() ? "solid_color" : ValueOfPlacement(kModes, setting.placement, std::string_view("fill")));
      commands += "output " + Escaped(m.connector) + " bg " +
                  (path.empty() ? std::string("#000000") : Escaped(path)) + " " + mode;
      wanted.push_back({m.connector, path, mode, path.empty() ? "#000000" : ""});
    }
    if (commands.empty()) return kErrNothing;
    return RunAndWait(commands, wanted);
  }

  // Runs the commands, then waits for the swaybg that shows every background wanted: sway
  // starts a new one for each output changed. A loaded machine can take seconds to start it,
  // and the installer reads the background back from it.
  HRESULT RunAndWait(const std::string& commands, const std::vector<Background>& wanted) {
    if (HRESULT hr = Run(commands); hr != S_OK) return hr;
    for (int tries = 0; tries < 500; ++tries) {
      std::vector<std::string> args;
      if (ReadSwaybgArguments(&args)) {
        const std::vector<Background> all = ParseSwaybg(args);
        bool shown = true;
        for (const Background& w : wanted) {
          const Background* b = BackgroundOf(all, w.output);
          shown = shown && b != nullptr && b->mode == w.mode && b->image == w.image && b->colour == w.colour;
        }
        if (shown) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return S_OK;
  }

  HRESULT Read(const MonitorList& monitors, WallpaperSetting* setting) override {
    std::vector<Background> all;
    if (std::vector<std::string> args; ReadSwaybgArguments(&args)) all = ParseSwaybg(args);
    *setting = {};
    for (const DisplayTarget& m : monitors) {
      const Background* b = BackgroundOf(all, m.connector);
      const bool picture = b != nullptr && b->mode != "solid_color";
      setting->pictures.push_back({m.connector, picture ? b->image : std::string()});
      if (picture) setting->placement = PlacementOfValue(kModes, std::string_view(b->mode));
    }
    return S_OK;
  }

  HRESULT SaveState(const MonitorList& monitors, const std::string&, WallpaperState* state) override {
    state->clear();
    std::vector<std::string> args;
    if (ReadSwaybgArguments(&args)) {
      const std::vector<Background> all = ParseSwaybg(args);
      for (const DisplayTarget& m : monitors) {
        if (const Background* b = BackgroundOf(all, m.connector))
          state->emplace_back("output " + m.connector, b->mode + "\t" + (b->mode == "solid_color" ? b->colour : b->image));
      }
      return S_OK;
    }
    // No background at all: sway's own plain colour shows, which a restore brings back by
    // ending the swaybg started for our pictures.
    state->emplace_back(kNoBackground, "1");
    return S_OK;
  }

  HRESULT RestoreState(const WallpaperState& state) override {
    std::string commands;
    std::vector<Background> wanted;
    for (const auto& [name, value] : state) {
      std::string command;
      if (name == kNoBackground) {
        std::vector<std::string> args;
        long pid = 0;
        if (ReadSwaybgArguments(&args, &pid) && pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
      } else if (name.rfind("output ", 0) == 0) {
        const std::size_t tab = value.find('\t');
        if (tab == std::string::npos) continue;
        const std::string mode = value.substr(0, tab), what = value.substr(tab + 1);
        if (HasControlCharacter(what) || HasControlCharacter(name)) continue;
        command = "output " + Escaped(name.substr(7)) + " bg " + Escaped(what) + " " + Escaped(mode);
        const bool colour = mode == "solid_color";
        wanted.push_back({name.substr(7), colour ? "" : what, mode, colour ? what : ""});
      }
      if (command.empty()) continue;
      if (!commands.empty()) commands += "; ";
      commands += command;
    }
    return commands.empty() ? S_OK : RunAndWait(commands, wanted);
  }

 private:
  HRESULT Run(const std::string& commands) {
    SwayIpc ipc(std::getenv("SWAYSOCK"));
    if (!ipc) return E_FAIL;
    std::string error;
    const HRESULT hr = ipc.Run(commands, &error);
    if (hr != S_OK && log_ != nullptr)
      ORB_LOG_ERROR(*log_, kWallpaperSource, "sway refused the background: %s\n", error.c_str());
    return hr;
  }

  log4cpp::Category* const log_;
};

}  // namespace

std::unique_ptr<WallpaperBackend> MakeSwayBackend(log4cpp::Category* log) {
  SwayIpc ipc(std::getenv("SWAYSOCK"));
  if (!ipc) {
    if (log != nullptr) ORB_LOG(*log, log4cpp::Priority::WARN, kWallpaperSource, "sway's socket cannot be reached.\n");
    return nullptr;
  }
  return std::make_unique<SwayBackend>(log);
}

}  // namespace orbiscape
