// The bundled site's server: the system's python3 http.server on real loopback ports, its end
// seen by waiting for the real process.
#include "platform/site_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/http_fetch.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

namespace {

using platform::LoopbackAddress;
using platform::SiteServer;
using platform::SiteServing;
using testsupport::LoopbackHttpServer;

// The base URL of the site on a loopback port.
std::string Site(int port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

// The body of a plain HTTP fetch as a string; the second argument is 30.
std::string Fetch(const std::string& url) {
  const std::vector<uint8_t> body = platform::FetchUrlBytesOverHttp(url, 30);
  return std::string(body.begin(), body.end());
}

// The real server needs python3 at this fixed path; tests that start it skip without it.
bool HavePython() {
  return access("/usr/bin/python3", X_OK) == 0;
}

#define SKIP_WITHOUT_PYTHON() \
  if (!HavePython()) GTEST_SKIP() << "/usr/bin/python3 is missing"

// True when this process has no child left, running or ended.
bool NoChildren() {
  // waitpid(-1, WNOHANG) fails with ECHILD only when no child exists at all, ended children not
  // yet waited for included, so this proves SiteServer reaped its process.
  return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// Waits for a child to end; a child that is still there after a minute is killed, so a fault
// cannot hang the test. The status, or nothing when it had to be killed.
std::optional<int> WaitForChild(pid_t pid) {
  // 6000 looks 10 ms apart make the one-minute limit. EINTR is retried; any other error, such as
  // ECHILD, gives nothing. After the minute the child is killed and reaped.
  int status = 0;
  for (int look = 0; look < 6000; ++look) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}

// Every test gets a site folder holding xz.txt with "2" and ad/qduser.htm with the banner, and a
// port from ClosedPort.
class SiteServerTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    site = PathIn("site");
    ASSERT_EQ(mkdir(site.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((site + "/ad").c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::WriteFileText(site + "/xz.txt", "2"));
    ASSERT_TRUE(testsupport::WriteFileText(site + "/ad/qduser.htm", Banner));
    port = LoopbackHttpServer::ClosedPort();
  }

  static constexpr const char* Banner = "<html><body>banner</body></html>";
  std::string site;
  int port = 0;
};

// Per these cases, only the http scheme (any letter case) is taken, with localhost or a four-part
// 127.x.y.z host and a port from 1 to 65535 (80 by default). Only a trailing slash may follow.
// localhost becomes 127.0.0.1.
TEST(LoopbackAddress, OnlyPlainHttpOnALoopbackHostIsOurs) {
  const struct {
    const char* address;
    const char* host;  // nullptr: not ours to serve
    int port;
  } cases[] = {
      {"http://127.0.0.1:8936", "127.0.0.1", 8936},
      {"http://127.0.0.1:8936/", "127.0.0.1", 8936},
      {"http://127.4.5.6:1", "127.4.5.6", 1},
      {"http://127.0.0.1:65535", "127.0.0.1", 65535},
      {"http://127.0.0.1:65536", nullptr, 0},
      {"http://127.0.0.1:0", nullptr, 0},
      {"http://127.0.0.1", "127.0.0.1", 80},
      {"http://localhost:8080", "127.0.0.1", 8080},
      {"HTTP://LocalHost", "127.0.0.1", 80},
      {"http://127.0.0.1:", nullptr, 0},
      {"http://127.0.0.1:89a6", nullptr, 0},
      {"https://127.0.0.1:8936", nullptr, 0},
      {"ftp://127.0.0.1:8936", nullptr, 0},
      {"http://128.0.0.1:8936", nullptr, 0},
      {"http://126.255.255.255:8936", nullptr, 0},
      {"http://192.0.2.1", nullptr, 0},
      {"http://zephlora.cn", nullptr, 0},
      {"http://127.1:8936", nullptr, 0},
      {"http://[::1]:8936", nullptr, 0},
      {"http://user@127.0.0.1:8936", nullptr, 0},
      {"http://127.0.0.1:8936/zephlora", nullptr, 0},
      {"http://127.0.0.1:8936?x=1", nullptr, 0},
      {"http://", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const std::optional<LoopbackAddress> address = platform::LoopbackAddressOf(c.address);
    if (c.host == nullptr) {
      EXPECT_FALSE(address.has_value());
      continue;
    }
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
}

TEST_F(SiteServerTest, ServesTheFolderUntilStoppedThenNothingIsLeft) {
  SKIP_WITHOUT_PYTHON();
  SiteServer server;
  ASSERT_EQ(server.Serve(Site(port), site), SiteServing::Started);
  const pid_t pid = server.Process();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Fetch(Site(port) + "/xz.txt"), "2");
  EXPECT_EQ(Fetch(Site(port) + "/ad/qduser.htm"), Banner);
  // Only on the loopback host it was given.
  EXPECT_FALSE(platform::Answers({"127.0.0.2", port}));

  server.Stop();
  EXPECT_EQ(server.Process(), 0);
  // Signal 0 only checks that the process exists, so a failure means it ended and was reaped.
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_FALSE(platform::Answers({"127.0.0.1", port}));
  EXPECT_TRUE(NoChildren());
}

// Destroying a SiteServer must stop its process and reap it, just as Stop does.
TEST_F(SiteServerTest, DroppingTheServerStopsIt) {
  SKIP_WITHOUT_PYTHON();
  auto server = std::make_unique<SiteServer>();
  ASSERT_EQ(server->Serve(Site(port), site), SiteServing::Started);
  server.reset();
  EXPECT_FALSE(platform::Answers({"127.0.0.1", port}));
  EXPECT_TRUE(NoChildren());
}

// Each case leaves the site as it found it and starts no process.
TEST_F(SiteServerTest, StartsNothingWhereNothingIsOursToServe) {
  SKIP_WITHOUT_PYTHON();
  const std::string file = PathIn("file");
  ASSERT_TRUE(testsupport::WriteFileText(file, "2"));
  const struct {
    const char* name;
    std::string address;
    std::string folder;
    SiteServing outcome;
  } cases[] = {
      {"the site is https", "https://127.0.0.1:" + std::to_string(port), site,
       SiteServing::NotLoopback},
      {"the site is on another host", "http://192.0.2.1:" + std::to_string(port), site,
       SiteServing::NotLoopback},
      {"the site folder is missing", Site(port), PathIn("missing"), SiteServing::NoFolder},
      {"the site folder is a file", Site(port), file, SiteServing::NoFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SiteServer server;
    EXPECT_EQ(server.Serve(c.address, c.folder), c.outcome);
    EXPECT_EQ(server.Process(), 0);
    EXPECT_TRUE(NoChildren());
    EXPECT_FALSE(platform::Answers({"127.0.0.1", port}));
  }
}

// Permissions are removed and later restored; root is skipped because it can still read the
// folder.
TEST_F(SiteServerTest, UnreadableSiteFolderIsNotServed) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  ASSERT_EQ(chmod(site.c_str(), 0), 0);
  SiteServer server;
  EXPECT_EQ(server.Serve(Site(port), site), SiteServing::NoFolder);
  EXPECT_TRUE(NoChildren());
  ASSERT_EQ(chmod(site.c_str(), 0755), 0);
}

TEST_F(SiteServerTest, WhatAlreadyAnswersIsLeftToAnswer) {
  SKIP_WITHOUT_PYTHON();
  {
    SCOPED_TRACE("a stranger on the port");
    // An unrelated server already answers, with 404, on its own URL. Serve must leave it in place
    // and start nothing, so the fetch still gets its answer.
    LoopbackHttpServer stranger([](const std::string&) {
      return LoopbackHttpServer::Answer(404, "not here");
    });
    ASSERT_TRUE(stranger.Started());
    SiteServer server;
    EXPECT_EQ(server.Serve(stranger.Url(), site), SiteServing::AlreadyAnswering);
    EXPECT_EQ(server.Process(), 0);
    EXPECT_TRUE(NoChildren());
    EXPECT_EQ(Fetch(stranger.Url() + "/xz.txt"), "not here");
  }
  {
    SCOPED_TRACE("a second copy of the program");
    // A second SiteServer on the same address finds the first one answering and starts nothing;
    // the first keeps serving.
    SiteServer first;
    ASSERT_EQ(first.Serve(Site(port), site), SiteServing::Started);
    SiteServer second;
    EXPECT_EQ(second.Serve(Site(port), site), SiteServing::AlreadyAnswering);
    EXPECT_EQ(second.Process(), 0);
    EXPECT_EQ(Fetch(Site(port) + "/xz.txt"), "2");
    first.Stop();
    EXPECT_TRUE(NoChildren());
  }
}

// A ServerCommand returns the argument list to run for an address and folder. These three replace
// python with a program that is missing, one that exits at once, and one that runs without ever
// listening.
std::vector<std::string> MissingServer(const LoopbackAddress&, const std::string&) {
  return {"/nonexistent/zephlora-site-server"};
}
std::vector<std::string> ServerThatEndsAtOnce(const LoopbackAddress&, const std::string&) {
  return {"/bin/false"};
}
std::vector<std::string> ServerThatNeverAnswers(const LoopbackAddress&, const std::string&) {
  return {"/bin/sleep", "600"};
}

// Each case ends with nothing running and nothing answering.
TEST_F(SiteServerTest, AServerThatCannotServeFailsAndIsGone) {
  SKIP_WITHOUT_PYTHON();
  // Bound but not listening: nothing answers, yet the server cannot have the port.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in held{};
  held.sin_family = AF_INET;
  held.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&held), sizeof held), 0);
  socklen_t length = sizeof held;
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&held), &length), 0);
  const int heldPort = ntohs(held.sin_port);

  const struct {
    const char* name;
    platform::ServerCommand command;
    int port;
  } cases[] = {
      {"the port is held by another socket", platform::PythonHttpServer, heldPort},
      {"the server program is missing", MissingServer, port},
      {"the server ends at once", ServerThatEndsAtOnce, port},
      {"the server never answers", ServerThatNeverAnswers, port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SiteServer server(c.command, 2);
    EXPECT_EQ(server.Serve(Site(c.port), site), SiteServing::Failed);
    EXPECT_EQ(server.Process(), 0);
    EXPECT_TRUE(NoChildren());
    // Even the case that never answers must end with its process gone and the port silent.
    EXPECT_FALSE(platform::Answers({"127.0.0.1", c.port}));
  }
  close(holder);
}

TEST_F(SiteServerTest, AKilledProgramTakesItsServerAlong) {
  SKIP_WITHOUT_PYTHON();
  // The server, orphaned, comes to this process, so that its end can be waited for.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The child plays the program: it starts the server, sends the server's pid (or 0) through the
  // pipe, and then waits in pause until it is killed.
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    close(report[0]);
    SiteServer server;
    const pid_t pid = server.Serve(Site(port), site) == SiteServing::Started ? server.Process() : 0;
    // _exit keeps the child from running the test framework's exit handlers.
    if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    pause();
    _exit(0);
  }
  close(report[1]);
  pid_t pid = 0;
  ASSERT_EQ(read(report[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  close(report[0]);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(platform::Answers({"127.0.0.1", port}));

  // Only the program is killed; the server must then end by SIGKILL within the minute, and the
  // port must go quiet.
  ASSERT_EQ(kill(program, SIGKILL), 0);
  ASSERT_TRUE(WaitForChild(program).has_value());
  const std::optional<int> status = WaitForChild(pid);
  ASSERT_TRUE(status.has_value()) << "the server outlived the program";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_FALSE(platform::Answers({"127.0.0.1", port}));
  EXPECT_TRUE(NoChildren());
  // Restored so later tests no longer inherit orphaned processes.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
