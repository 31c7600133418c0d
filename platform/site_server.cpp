#include "platform/site_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Between two looks at a server that starts or stops.
constexpr auto Pause = std::chrono::milliseconds(10);
// How long a server asked to end may take before it is killed.
constexpr auto StopGrace = std::chrono::seconds(5);
// A loopback connection is answered at once; this only covers a machine under heavy load.
constexpr int ConnectMs = 2000;

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<LoopbackAddress> LoopbackAddressOf(const std::string& siteAddress) {
  const std::string scheme = "http://";
  if (siteAddress.size() < scheme.size() ||
      !EqualNoCase(siteAddress.substr(0, scheme.size()), scheme)) {
    return std::nullopt;
  }
  std::string rest = siteAddress.substr(scheme.size());
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest.find_first_of("/?#@[]") != std::string::npos) return std::nullopt;

  LoopbackAddress address{rest, 80};
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = rest.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    address.host = rest.substr(0, colon);
    address.port = std::stoi(digits);
    if (address.port < 1 || address.port > 65535) return std::nullopt;
  }
  if (EqualNoCase(address.host, "localhost")) address.host = "127.0.0.1";
  in_addr parsed{};
  if (inet_pton(AF_INET, address.host.c_str(), &parsed) != 1) return std::nullopt;
  if (ntohl(parsed.s_addr) >> 24 != 127) return std::nullopt;
  return address;
}

bool Answers(const LoopbackAddress& address) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(address.port));
  if (inet_pton(AF_INET, address.host.c_str(), &target.sin_addr) != 1) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool accepted = connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
  if (!accepted && errno == EINPROGRESS) {
    pollfd writable{fd, POLLOUT, 0};
    int ready;
    do ready = poll(&writable, 1, ConnectMs);
    while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    accepted = ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
               error == 0;
  }
  close(fd);
  return accepted;
}

std::vector<std::string> PythonHttpServer(const LoopbackAddress& address,
                                          const std::string& folder) {
  // -I keeps the user's Python variables, site packages and the current folder out of the
  // server; the "=" forms keep a name that starts with "-" from reading as an option.
  return {"/usr/bin/python3", "-I", "-m", "http.server", "--bind=" + address.host,
          "--directory=" + folder, std::to_string(address.port)};
}

SiteServer::SiteServer(ServerCommand command, int startSeconds)
    : command_(command), startSeconds_(startSeconds) {}

SiteServer::~SiteServer() {
  Stop();
}

SiteServing SiteServer::Serve(const std::string& siteAddress, const std::string& folder) {
  if (pid_ != 0) return SiteServing::Started;
  const std::optional<LoopbackAddress> address = LoopbackAddressOf(siteAddress);
  if (!address) return SiteServing::NotLoopback;
  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      access(folder.c_str(), R_OK | X_OK) != 0) {
    return SiteServing::NoFolder;
  }
  if (Answers(*address)) return SiteServing::AlreadyAnswering;

  // Everything the child needs is made before it exists: a child of a threaded program may
  // only make system calls until it runs the server.
  const std::vector<std::string> command = command_(*address, folder);
  if (command.empty()) return SiteServing::Failed;
  std::vector<char*> argv;
  for (const std::string& item : command) argv.push_back(const_cast<char*>(item.c_str()));
  argv.push_back(nullptr);
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing < 0) return SiteServing::Failed;
  sigset_t noSignals;
  sigemptyset(&noSignals);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  const int resetSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid == 0) {
    // The kernel ends the server with the program, however the program ends.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    dup2(nothing, STDIN_FILENO);
    dup2(nothing, STDOUT_FILENO);
    dup2(nothing, STDERR_FILENO);
    // The program's own descriptors (its display, its sockets) are not the server's to keep.
    if (close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 65536; ++fd) close(fd);
    }
    for (const int number : resetSignals) sigaction(number, &byDefault, nullptr);
    sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    // Nor is the folder the program was started from, which it would keep busy.
    if (chdir("/") != 0) _exit(127);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  close(nothing);
  if (pid < 0) return SiteServing::Failed;
  pid_ = pid;

  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(startSeconds_);
  for (;;) {
    if (Reaped()) return SiteServing::Failed;
    if (Answers(*address)) return SiteServing::Started;
    if (Clock::now() >= deadline) {
      Stop();
      return SiteServing::Failed;
    }
    std::this_thread::sleep_for(Pause);
  }
}

bool SiteServer::Reaped() {
  if (pid_ == 0) return true;
  int status = 0;
  pid_t ended;
  do ended = waitpid(pid_, &status, WNOHANG);
  while (ended < 0 && errno == EINTR);
  if (ended == 0) return false;
  // Waited for here, or (ECHILD) by someone else: either way it is gone.
  pid_ = 0;
  return true;
}

void SiteServer::Stop() {
  if (pid_ == 0) return;
  kill(pid_, SIGTERM);
  const Clock::time_point deadline = Clock::now() + StopGrace;
  while (!Reaped()) {
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid_ = 0;
      return;
    }
    std::this_thread::sleep_for(Pause);
  }
}

}  // namespace platform
