// A network namespace of the test's own with a TAP interface for the board: the host
// side 10.159.245.1/23 on it and no other address, no default route, IPv6 off. The test
// process enters the namespace, so the tools it starts run there and every packet stays
// inside; the namespace ends with the process.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace qn48sim::nettest {

inline constexpr const char* tap_name = "qn48tap";
inline constexpr const char* host_address = "10.159.245.1/23";
inline constexpr const char* board_address = "10.159.245.156";

// Why the tests cannot run here, or nothing.
inline std::optional<std::string> unavailable() {
  if (::geteuid() != 0) return "network tests need root (a namespace and a TAP interface of their own)";
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "network tests need /dev/net/tun";
  return std::nullopt;
}

// Whether `tool` is on the path.
inline bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `command` with /bin/sh; its exit status, and its output in `out`.
inline int shell(const std::string& command, std::string* out = nullptr) {
  std::string text;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) text += buf;
  int status = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Enters a new network namespace and sets the TAP interface up in it; false with
// `error` set.
inline bool enter_namespace(std::string& error) {
  if (::unshare(CLONE_NEWNET) != 0) {
    error = "unshare(CLONE_NEWNET) failed";
    return false;
  }
  const std::string tap = tap_name;
  const std::string steps[] = {
      "ip link set lo up",
      "ip tuntap add dev " + tap + " mode tap",
      "echo 1 > /proc/sys/net/ipv6/conf/" + tap + "/disable_ipv6",
      "ip addr add " + std::string(host_address) + " dev " + tap,
      "ip link set " + tap + " mtu 1500 up",
  };
  for (const std::string& step : steps) {
    std::string out;
    if (shell(step, &out) != 0) {
      error = step + ": " + out;
      return false;
    }
  }
  return true;
}

// A command running in the background, its output collected in a file.
class Background {
 public:
  explicit Background(const std::string& command) {
    char path[] = "/tmp/qn48net-XXXXXX";
    int fd = ::mkstemp(path);
    path_ = path;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fd);
  }
  ~Background() {
    if (!finished_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(path_.c_str());
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool done() {
    if (finished_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    finished_ = true;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }
  int exit_code() const { return exit_; }
  std::string output() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  std::string path_;
  bool finished_ = false;
  int exit_ = -1;
};

}  // namespace qn48sim::nettest
