#pragma once
// The web site an installed copy carries, served on the site's loopback address by a small
// server of the system (Python's http.server) for as long as the program runs, so that the
// update check finds it on a machine where nothing else serves it. No Qt.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The host and port of a site address that is plain http on a loopback host:
// "http://127.0.0.1:8936", "http://localhost" (port 80, host 127.0.0.1). An address with a path,
// a user, a query, another scheme or another host is no site of ours to serve.
struct LoopbackAddress {
  std::string host;  // dotted IPv4 in 127.0.0.0/8
  int port = 0;
};
std::optional<LoopbackAddress> LoopbackAddressOf(const std::string& siteAddress);

// True when a TCP connection to the address is accepted.
bool Answers(const LoopbackAddress& address);

// The command line that serves folder at address; the first item is the server's full path.
using ServerCommand = std::vector<std::string> (*)(const LoopbackAddress& address,
                                                  const std::string& folder);

// /usr/bin/python3's http.server, isolated from the user's Python settings and modules.
std::vector<std::string> PythonHttpServer(const LoopbackAddress& address, const std::string& folder);

enum class SiteServing {
  NotLoopback,       // the site is elsewhere: nothing of ours to serve
  NoFolder,          // the site folder is missing or cannot be read
  AlreadyAnswering,  // something answers there already (another copy, scripts/run, a stranger)
  Started,           // our server answers there
  Failed             // the server ended or did not answer in time; nothing is left running
};

// Owns at most one server process. The server is a child that the kernel ends when the thread
// that started it ends, so start it from the main thread; Stop ends it in an orderly way.
class SiteServer {
 public:
  explicit SiteServer(ServerCommand command = PythonHttpServer, int startSeconds = 10);
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  // Serves folder at siteAddress when that address is loopback http, the folder can be read and
  // nothing answers there yet; returns once the server answers, or has failed.
  SiteServing Serve(const std::string& siteAddress, const std::string& folder);

  // Ends the server, if one runs, and waits for it.
  void Stop();

  // The server's process id while it runs, else 0.
  pid_t Process() const { return pid_; }

 private:
  // True once the server has ended and been waited for.
  bool Reaped();

  ServerCommand command_;
  int startSeconds_;
  pid_t pid_ = 0;
};

}  // namespace platform
