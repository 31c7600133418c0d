// Every file of the public corpus, valid and broken, through ConvertToJpeg with its expected
// result and reason: nothing crashes, nothing is left in the temporary folder, a refused file
// writes no target, and a written target is a JPEG of the picture's size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/corpus_expectations.h"
#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/load_image.h"
#include "engine/jpeg_straight.h"
#include "support/test_support.h"

using namespace engine;

namespace {

class CorpusTest : public testsupport::TempDirTest {};

TEST_F(CorpusTest, EveryFileHasItsExpectedResult) {
  SKIP_WITHOUT_CORPUS();
  std::vector<std::string> listed;
  for (const corpus::Expectation& e : corpus::Expectations()) listed.push_back(e.path);
  EXPECT_EQ(corpus::CorpusFiles(), listed) << "the table lists every corpus file, in order";
}

TEST_F(CorpusTest, EachFileConvertsOrIsRefusedWithItsReason) {
  SKIP_WITHOUT_CORPUS();
  ASSERT_FALSE(corpus::Expectations().empty());
  const std::string target = PathIn("out.jpg");
  for (const corpus::Expectation& e : corpus::Expectations()) {
    SCOPED_TRACE(e.path);
    const std::string source = testsupport::CorpusDir() + "/" + e.path;
    Status why;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0, &why), e.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the engine never prints";
    EXPECT_EQ(why.Why(), e.reason);
    EXPECT_TRUE(Spools().empty());
    if (e.result != Success) {
      EXPECT_NE(access(target.c_str(), F_OK), 0) << "a refused file wrote a target";
      continue;
    }
    Bitmap picture;
    ASSERT_EQ(LoadImage(source.c_str(), &picture), Success);
    jpegstraight::Raster written;
    ASSERT_TRUE(jpegstraight::Decode(testsupport::ReadFileBytes(target), &written));
    EXPECT_EQ(written.width, picture.Width());
    EXPECT_EQ(written.height, picture.Height());
    EXPECT_EQ(written.components, 3);
    picture.Release();
    unlink(target.c_str());
  }
}

}  // namespace
