/*
 * Gives each test a fresh mkdtemp folder as TMPDIR, restoring the old value and removing the
 * folder recursively afterwards. Spools finds pixel stores both by name and as deleted files still
 * open, by reading this process's /proc/self/fd links. The rest are file, limit and process
 * helpers for tests: byte reads and writes, a temporarily lowered file-size limit, and quiet child
 * processes.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

extern char** environ;

namespace testsupport {

void TempDirTest::SetUp() {
  // The old value is kept so TearDown can put it back, or unset TMPDIR when there was none.
  const char* old = std::getenv("TMPDIR");
  hadTmpdir_ = old != nullptr;
  if (hadTmpdir_) savedTmpdir_ = old;
  char pattern[] = "/tmp/zephlora-test-XXXXXX";
  // When mkdtemp fails the assertion ends SetUp here, leaving dir_ empty and TMPDIR unchanged, so
  // TearDown removes nothing.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // mkdtemp replaces the X's in pattern in place, so pattern now holds the created path.
  dir_ = pattern;
  setenv("TMPDIR", dir_.c_str(), 1);
}

void TempDirTest::TearDown() {
  if (hadTmpdir_) {
    setenv("TMPDIR", savedTmpdir_.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  if (!dir_.empty()) RemoveTree(dir_);
}

namespace {

// Open descriptors of files that were in folder and have no name there any more: the path of
// the descriptor and what it links to, relative to folder.
std::vector<std::pair<std::string, std::string>> NamelessFilesIn(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> found;
  const std::string prefix = folder + "/";
  const std::string deleted = " (deleted)";
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir)) {
    const std::string descriptor = std::string("/proc/self/fd/") + entry->d_name;
    char link[4096];
    // readlink writes no terminating null, so the string is built from the returned length. "."
    // and ".." are not links and fail here.
    const ssize_t length = readlink(descriptor.c_str(), link, sizeof link - 1);
    if (length <= 0) continue;
    const std::string target(link, static_cast<size_t>(length));
    // Requires the folder prefix, at least one character, then " (deleted)": "<folder>/x
    // (deleted)" yields "x (deleted)".
    if (target.rfind(prefix, 0) == 0 && target.size() > prefix.size() + deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
      found.emplace_back(descriptor, target.substr(prefix.size()));
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

std::vector<std::string> TempDirTest::Spools() const {
  std::vector<std::string> names;
  DIR* dir = opendir(dir_.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // A prefix test and a ".tmp" suffix test, so "PIXSPOOL12.tmp" matches.
    if (name.rfind("PIXSPOOL", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0) {
      names.push_back(name);
    }
  }
  closedir(dir);
  // Nameless stores follow the named ones, each given as its link text relative to the folder.
  for (const auto& nameless : NamelessFilesIn(dir_)) names.push_back(nameless.second);
  return names;
}

std::vector<std::string> TempDirTest::NamelessStorePaths() const {
  std::vector<std::string> paths;
  for (const auto& nameless : NamelessFilesIn(dir_)) paths.push_back(nameless.first);
  return paths;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file reads as an empty vector, the same as an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // False when the file could not be opened or the write failed.
  return static_cast<bool>(out);
}

bool WriteFileText(const std::string& path, const std::string& text) {
  return WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

void RemoveTree(const std::string& path) {
  struct stat info;
  // lstat, so a symbolic link is unlinked itself and its target is never entered. Errors on the
  // way are ignored.
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    chmod(path.c_str(), 0700);  // a test may have made it unreadable
    if (DIR* dir = opendir(path.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        RemoveTree(path + "/" + entry->d_name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void WithFileSizeLimit(long bytes, const std::function<void()>& code) {
  struct rlimit saved;
  // ASSERT_EQ returns from this function on failure, so code does not run then.
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered, and the hard limit is kept, so restoring the soft limit later
  // needs no privilege.
  small.rlim_cur = static_cast<rlim_t>(bytes);
  // SIGXFSZ is ignored before the limit drops, because its default action ends the process instead
  // of letting the write fail with EFBIG.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  code();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
}

pid_t SpawnQuietly(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The pointers point into arguments' strings and are valid only while arguments lives, which
  // covers the spawn call.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and standard error go to /dev/null. Standard input is inherited.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

int ExitStatusQuietly(const std::vector<std::string>& arguments) {
  const pid_t pid = SpawnQuietly(arguments);
  if (pid < 0) return -1;
  int status = 0;
  pid_t waited;
  // Waiting is retried when a signal interrupts it.
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1, the same as one that could not start.
  return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RunQuietly(const std::vector<std::string>& arguments) { return ExitStatusQuietly(arguments) == 0; }

std::string CorpusDir() {
  struct stat info;
  // ZEPHLORA_CORPUS_DIR comes from the build. A path that exists but is not a folder also gives an
  // empty string.
  if (stat(ZEPHLORA_CORPUS_DIR, &info) == 0 && S_ISDIR(info.st_mode)) return ZEPHLORA_CORPUS_DIR;
  return "";
}

}  // namespace testsupport
