/*
 * Runs the program's start-up inside a test. `SetUp` saves the current directory, which `TearDown`
 * restores after deleting the main windows and the server. `Reset` makes a new program folder and
 * fresh state and services, which the `Serve` overloads and `ServeNothing` then point at a
 * loopback site. `Start` runs `StartMainWindow` under the scripted services and returns the exit
 * code only if the process ended.
 */
#include "startup_fixture.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <fstream>
#include <iterator>

#include "app/program.h"
#include "platform/process.h"

namespace apptest {

void StartupTest::SetUp() {
  TempDirTest::SetUp();
  // Saved before anything runs, because start-up changes the current directory and the next test
  // must not inherit that.
  savedDirectory_ = platform::CurrentDirectory();
  Reset();
}

void StartupTest::TearDown() {
  // Windows are deleted before the server and directory go, so no window outlives the state it was
  // started with.
  DropWindows();
  server.reset();
  platform::SetCurrentDirectory(savedDirectory_);
  TempDirTest::TearDown();
}

void StartupTest::Reset() {
  DropWindows();
  // `runs_` makes each call's folder new (bin0, bin1, …), so a second `Reset` in one test does not
  // fail `mkdir` on an existing folder.
  programDirectory = PathIn("bin" + std::to_string(runs_++));
  ASSERT_EQ(mkdir(programDirectory.c_str(), 0755), 0);
  state = app::ProgramState{};
  state.ProgramDirectory = programDirectory;
  services = std::make_unique<platform::ScriptedServices>();
}

void StartupTest::Serve(const testsupport::HttpAnswer& answer) {
  Serve([answer](const std::string& path) {
    // Every other path gets a 404.
    return path == "/xz.txt" ? answer : testsupport::LoopbackHttpServer::Answer(404, "not found");
  });
}

void StartupTest::Serve(testsupport::LoopbackHttpServer::Handler handler) {
  server = std::make_unique<testsupport::LoopbackHttpServer>(std::move(handler));
  ASSERT_TRUE(server->Started());
  state.SiteAddress = server->Url();
}

void StartupTest::ServeNothing() {
  server.reset();
  // Points the site at a port where nothing listens, so a fetch fails to connect instead of
  // getting an answer.
  state.SiteAddress =
      "http://127.0.0.1:" + std::to_string(testsupport::LoopbackHttpServer::ClosedPort());
}

std::optional<int> StartupTest::Start() {
  return services->RunUntilEnd([this] { app::StartMainWindow(*services, state); });
}

app::MainWindow* StartupTest::Window() const {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = dynamic_cast<app::MainWindow*>(widget)) return window;
  }
  return nullptr;
}

void StartupTest::DropWindows() {
  while (app::MainWindow* window = Window()) delete window;
  // Flushes pending deferred deletions so no window queued by `deleteLater` survives into the next
  // test.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

std::vector<uint8_t> Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<uint8_t> BuiltSkinLibrary() {
  return Read(ZEPHLORA_TEST_SKIN_LIBRARY);
}

std::vector<uint8_t> BuiltSkinFile() {
  return Read(ZEPHLORA_TEST_SKIN_FILE);
}

std::string SkinStyleSheet() {
  const auto bytes = Read(ZEPHLORA_TEST_SKIN_SHEET);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace apptest
