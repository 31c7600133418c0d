#pragma once
// Helpers shared by the test programs.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder of its own for each test, set as $TMPDIR, so pixel-store files of one test
// never meet another's. Removed with everything in it when the test ends.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::string& TempDir() const { return dir_; }
  // A path inside the folder.
  std::string PathIn(const std::string& name) const { return dir_ + "/" + name; }
  // The pixel stores that exist: PIXSPOOL*.tmp files in the folder, and the stores that live as
  // open files without a name there (each given as what its descriptor links to, such as
  // "#1234 (deleted)", the same for as long as that store lives).
  std::vector<std::string> Spools() const;
  // Paths through which this process's nameless stores can be opened ("/proc/self/fd/N").
  std::vector<std::string> NamelessStorePaths() const;

 private:
  std::string dir_;
  std::string savedTmpdir_;
  bool hadTmpdir_ = false;
};

// Names in a folder other than "." and "..", in the order the folder gives them.
std::vector<std::string> FolderEntries(const std::string& folder);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteFileText(const std::string& path, const std::string& text);
void RemoveTree(const std::string& path);

// Runs code with the process's file-size limit lowered to bytes, so that a write beyond it fails
// (EFBIG) part way instead of ending the process; then puts the limit back.
void WithFileSizeLimit(long bytes, const std::function<void()>& code);

// Starts a program (found on the path) with its arguments, its output dropped: its process id,
// or -1 when it could not start.
pid_t SpawnQuietly(const std::vector<std::string>& arguments);
// The same, waited for: its exit status, or -1 when it could not run or was ended by a signal.
int ExitStatusQuietly(const std::vector<std::string>& arguments);
// True when it ends with status 0.
bool RunQuietly(const std::vector<std::string>& arguments);

// The public picture corpus; empty when the folder is absent.
std::string CorpusDir();

}  // namespace testsupport

// Skips the test, visibly, when the corpus folder is absent.
#define SKIP_WITHOUT_CORPUS()                                                              \
  do {                                                                                     \
    if (::testsupport::CorpusDir().empty())                                                \
      GTEST_SKIP() << "picture corpus not found at " ZEPHLORA_CORPUS_DIR;                  \
  } while (0)
