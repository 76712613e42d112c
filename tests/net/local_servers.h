// Real servers for the network tests, on loopback only: the Python HTTP server beside this
// file and tinyproxy with Basic authentication. Each runs as a child process for the life
// of its object.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace orbiscape::testing {

// A fresh folder under $TMPDIR (or /tmp) that is removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orbnet.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path_ = std::string(name.data()) + "/";
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  // Starts `argv`; with `read_line` the first line of its stdout is handed back.
  bool Start(const std::vector<std::string>& argv, std::string* first_line) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // The server starts with every signal deliverable, whatever the forking thread blocked.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    if (first_line) {
      char c;
      while (read(out[0], &c, 1) == 1 && c != '\n') first_line->push_back(c);
    }
    close(out[0]);
    return true;
  }

  // Asks the server to end, and ends it after 5 s when it has not (a proxy waits for its
  // clients' connections to close; a test must not wait with it).
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

inline bool CanConnect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A loopback port that was free a moment ago.
inline int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

inline bool WaitForPort(int port) {
  for (int i = 0; i < 200; ++i) {
    if (CanConnect(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// The Python test server serving `folder` under /files/.
class LocalHttpServer {
 public:
  bool Start(const std::string& folder) {
    std::string line;
    if (!process_.Start({"python3", ORB_TEST_HTTP_SERVER, folder}, &line)) return false;
    port_ = std::atoi(line.c_str());
    return port_ > 0 && WaitForPort(port_);
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  ChildProcess process_;
  int port_ = 0;
};

// tinyproxy on a loopback port, admitting only `user`:`password` by Basic authentication.
class LocalProxy {
 public:
  bool Start(const std::string& folder, const std::string& user, const std::string& password) {
    port_ = FreePort();
    const std::string conf = folder + "tinyproxy.conf";
    WriteFile(conf, "Port " + std::to_string(port_) + "\n" +
                        "Listen 127.0.0.1\n"
                        "Timeout 30\n"
                        "MaxClients 16\n"
                        "LogLevel Warning\n"
                        "LogFile \"" + folder + "tinyproxy.log\"\n"
                        "PidFile \"" + folder + "tinyproxy.pid\"\n"
                        "Allow 127.0.0.1\n"
                        "DisableViaHeader Yes\n"
                        "BasicAuth " + user + " " + password + "\n");
    if (!process_.Start({"tinyproxy", "-d", "-c", conf}, nullptr)) return false;
    return WaitForPort(port_);
  }
  int port() const { return port_; }

 private:
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace orbiscape::testing
