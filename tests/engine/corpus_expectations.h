#pragma once
// What the engine does with every file of the public corpus, from the one table
// tests/engine/corpus_results.txt that the chain's test, the reader contract and the readers'
// own pixel checks all read.
#include <string>
#include <vector>

#include "engine/status.h"

namespace corpus {

struct Expectation {
  std::string path;    // under the corpus folder, "bmp/bs_g_rgb24.bmp"
  int result = 0;      // what ConvertToJpeg gives
  std::string reader;  // the reader that claims the file ("bmp", "jpeg" ...), "" for none
  bool decodes = false;       // the claiming reader's Read gives 1
  engine::Reason reason = engine::Reason::None;  // why the file is not converted
};

// Every line of the table; empty when it cannot be read.
const std::vector<Expectation>& Expectations();

// The files that the named reader claims.
std::vector<Expectation> ClaimedBy(const std::string& reader);

// The files below the corpus folder, one level of sub-folders deep, as "folder/name".
std::vector<std::string> CorpusFiles();

}  // namespace corpus
