/*
 * Loads the corpus results table once and keeps it for every test that asks. Each line that is not
 * blank and does not start with '#' holds a path, an integer result, a reader, a read word and a
 * reason word, separated by whitespace. A single line that fails to parse empties the whole table.
 * ClaimedBy filters the table by reader, and CorpusFiles lists the files actually on disk in
 * sorted order, so tests can compare that list with the table's order.
 */
#include "corpus_expectations.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace corpus {

namespace {

// Matches the word exactly against the fixed list; an unknown word returns false and leaves
// *reason untouched.
bool ParseReason(const std::string& word, engine::Reason* reason) {
  using engine::Reason;
  static const struct {
    const char* word;
    Reason reason;
  } kWords[] = {{"ok", Reason::None},
                {"not-a-picture", Reason::NotThisFormat},
                {"damaged", Reason::Damaged},
                {"unsupported", Reason::Unsupported},
                {"too-large", Reason::TooLarge},
                {"incomplete", Reason::Incomplete}};
  for (const auto& w : kWords) {
    if (word == w.word) {
      *reason = w.reason;
      return true;
    }
  }
  return false;
}

std::vector<Expectation> Load() {
  std::vector<Expectation> table;
  std::ifstream in(ZEPHLORA_CORPUS_RESULTS);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Expectation e;
    std::string reader, read, reason;
    if (!(fields >> e.path >> e.result >> reader >> read >> reason) ||
        !ParseReason(reason, &e.reason)) {
      return {};  // a table that does not parse fails every test that reads it
    }
    // A "-" in the reader column means no reader claims the file.
    e.reader = reader == "-" ? "" : reader;
    // Any word other than "decodes" counts as false.
    e.decodes = read == "decodes";
    table.push_back(e);
  }
  return table;
}

}  // namespace

const std::vector<Expectation>& Expectations() {
  // Built on the first call and reused; a missing file also gives an empty table, because getline
  // fails at once.
  static const std::vector<Expectation> table = Load();
  return table;
}

std::vector<Expectation> ClaimedBy(const std::string& reader) {
  std::vector<Expectation> claimed;
  for (const Expectation& e : Expectations()) {
    if (e.reader == reader) claimed.push_back(e);
  }
  return claimed;
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  const std::string root = testsupport::CorpusDir();
  if (root.empty()) return files;
  for (const std::string& folder : testsupport::FolderEntries(root)) {
    if (folder[0] == '.') continue;
    for (const std::string& name : testsupport::FolderEntries(root + "/" + folder)) {
      if (name[0] != '.') files.push_back(folder + "/" + name);
    }
  }
  // Sorted so the list lines up with a table written in path order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace corpus
