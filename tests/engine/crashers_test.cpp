// Every kept crasher file converts to its listed result, leaving nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/convert.h"
#include "support/test_support.h"

using namespace engine;

namespace {

class CrasherTest : public testsupport::TempDirTest {};

TEST_F(CrasherTest, EachGivesItsResult) {
  std::ifstream list(ZEPHLORA_CRASHERS_DIR "/crashers.txt");
  ASSERT_TRUE(list.good());
  std::string line;
  int count = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string name;
    int expected = 0;
    // Lines that are blank, start with '#', or lack a name followed by an integer are skipped
    // without failing the test.
    if (line.empty() || line[0] == '#' || !(fields >> name >> expected)) continue;
    SCOPED_TRACE(name);
    const std::string target = PathIn("out.jpg");
    EXPECT_EQ(ConvertToJpeg((ZEPHLORA_CRASHERS_DIR "/" + name).c_str(), target.c_str(), false, 75,
                            true, 0),
              expected);
    EXPECT_TRUE(Spools().empty());
    // The target is removed after each file so the next conversion starts without one.
    unlink(target.c_str());
    ++count;
  }
  // Fails when an empty or fully skipped list would otherwise let the test pass vacuously.
  EXPECT_GT(count, 0);
}

}  // namespace
