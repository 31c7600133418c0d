#include "engine/convert.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/corpus_expectations.h"
#include "engine/jpeg_reader.h"
#include "engine/load_image.h"
#include "engine/jpeg_straight.h"
#include "support/test_support.h"

using namespace engine;

namespace {

using jpegstraight::Raster;
using jpegstraight::Settings;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using testsupport::WriteFileText;

constexpr int kWidth = 35, kHeight = 39;
const Settings kBatch{75, true, 0, false};
const std::vector<uint8_t> kUntouched = {'k', 'e', 'e', 'p'};

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

class ConvertTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(mkdir(PathIn("pictures").c_str(), 0700), 0);
    colour_ = jpegstraight::MakePicture(kWidth, kHeight, 3, 11);
    ASSERT_TRUE(WriteFileBytes(PathIn("pictures/colour.jpg"), jpegstraight::Encode(colour_, Settings{})));
    ASSERT_TRUE(WriteFileBytes(PathIn("grey.jpg"),
                               jpegstraight::Encode(jpegstraight::MakePicture(kWidth, kHeight, 1, 12), Settings{})));
    ASSERT_TRUE(WriteFileBytes(PathIn("cmyk.jpg"),
                               jpegstraight::Encode(jpegstraight::MakePicture(kWidth, kHeight, 4, 13), Settings{})));
    ASSERT_TRUE(WriteFileText(PathIn("notes.txt"), "not a picture"));
  }
  Raster colour_;
};

// ---------------------------------------------------------------------------------------------
// Every result of the command

enum Source { Colour, Grey, Cmyk, Text, Missing, Folder, Wildcard, NoSource, EmptySource };
enum Target { Fresh, Existing, InMissingFolder, NoTarget, EmptyTarget };

struct ResultCase {
  const char* name;
  Source source;
  Target target;
  int quality, smoothing;
  int result;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class ConvertResultTest : public ConvertTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ConvertResultTest, GivesItsResultAndLeavesNoStore) {
  const ResultCase& c = GetParam();
  std::string source;
  switch (c.source) {
    case Colour: source = PathIn("pictures/colour.jpg"); break;
    case Grey: source = PathIn("grey.jpg"); break;
    case Cmyk: source = PathIn("cmyk.jpg"); break;
    case Text: source = PathIn("notes.txt"); break;
    case Missing: source = PathIn("missing.jpg"); break;
    case Folder: source = PathIn("pictures"); break;
    case Wildcard: source = PathIn("pictures/*.jpg"); break;
    case NoSource: case EmptySource: break;
  }
  std::string target = PathIn("out.jpg");
  if (c.target == Existing) {
    ASSERT_TRUE(WriteFileBytes(target, kUntouched));
  }
  if (c.target == InMissingFolder) target = PathIn("no/such/out.jpg");

  const char* sourceArg = c.source == NoSource ? nullptr : source.c_str();
  const char* targetArg = c.target == NoTarget ? nullptr : c.target == EmptyTarget ? "" : target.c_str();
  EXPECT_EQ(ConvertToJpeg(sourceArg, targetArg, false, c.quality, true, c.smoothing), c.result);
  EXPECT_TRUE(Spools().empty());

  if (c.result == Success) {
    Raster written;
    ASSERT_TRUE(jpegstraight::Decode(ReadFileBytes(target), &written));
    EXPECT_EQ(written.width, kWidth);
    EXPECT_EQ(written.height, kHeight);
    EXPECT_EQ(written.components, 3);
  } else if (c.target == Existing) {
    EXPECT_EQ(ReadFileBytes(target), kUntouched);
  } else if (c.target == InMissingFolder) {
    EXPECT_FALSE(Exists(PathIn("no")));
  } else if (c.target == Fresh) {
    EXPECT_FALSE(Exists(target));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertResultTest,
    ::testing::Values(
        ResultCase{"Colour", Colour, Fresh, 75, 0, Success},
        ResultCase{"GreySourceOverExistingTarget", Grey, Existing, 75, 0, Success},
        ResultCase{"Quality1", Colour, Fresh, 1, 0, Success},
        ResultCase{"Quality100", Colour, Fresh, 100, 0, Success},
        ResultCase{"Smoothing100", Colour, Fresh, 75, 100, Success},
        ResultCase{"Quality0", Colour, Existing, 0, 0, BadArgument},
        ResultCase{"Quality101", Colour, Existing, 101, 0, BadArgument},
        ResultCase{"SmoothingMinus1", Colour, Existing, 75, -1, BadArgument},
        ResultCase{"Smoothing101", Colour, Existing, 75, 101, BadArgument},
        ResultCase{"NullSource", NoSource, Existing, 75, 0, BadArgument},
        ResultCase{"EmptySource", EmptySource, Existing, 75, 0, BadArgument},
        ResultCase{"NullTarget", Colour, NoTarget, 75, 0, BadArgument},
        ResultCase{"EmptyTarget", Colour, EmptyTarget, 75, 0, BadArgument},
        ResultCase{"MissingSourceAndNoTarget", Missing, NoTarget, 75, 0, BadArgument},
        ResultCase{"MissingSource", Missing, Existing, 75, 0, SourceMissing},
        ResultCase{"MissingSourceWithTargetInMissingFolder", Missing, InMissingFolder, 75, 0,
                   SourceMissing},
        ResultCase{"FolderSource", Folder, Existing, 75, 0, FormatNotRecognised},
        ResultCase{"WildcardSource", Wildcard, Existing, 75, 0, FormatNotRecognised},
        ResultCase{"CmykSource", Cmyk, Existing, 75, 0, Success},
        ResultCase{"TextSource", Text, Fresh, 75, 0, FormatNotRecognised},
        ResultCase{"TargetInMissingFolder", Colour, InMissingFolder, 75, 0, WriteFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertTest, TheFileIsTheStraightEncodingOfTheDecodedPicture) {
  Raster decoded;
  ASSERT_TRUE(jpegstraight::Decode(ReadFileBytes(PathIn("pictures/colour.jpg")), &decoded));
  for (bool grey : {false, true}) {
    const std::string target = PathIn(grey ? "grey-out.jpg" : "colour-out.jpg");
    ASSERT_EQ(ConvertToJpeg(PathIn("pictures/colour.jpg").c_str(), target.c_str(), grey, 75, true, 0),
              Success);
    Raster expected = decoded;
    if (grey) {  // the bitmap's grey levels
      expected = {kWidth, kHeight, 1, {}};
      for (size_t i = 0; i < decoded.samples.size(); i += 3) {
        expected.samples.push_back(static_cast<uint8_t>(
            (306 * decoded.samples[i] + 601 * decoded.samples[i + 1] + 117 * decoded.samples[i + 2]) >> 10));
      }
    }
    EXPECT_EQ(ReadFileBytes(target), jpegstraight::Encode(expected, kBatch)) << "grey " << grey;
  }
}

// Only a file or a link at the target name is ever replaced: a device is neither written nor
// replaced.
TEST_F(ConvertTest, ADeviceAsTargetIsLeftAlone) {
  if (access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "/dev/full is not writable here";
  }
  EXPECT_EQ(ConvertToJpeg(PathIn("pictures/colour.jpg").c_str(), "/dev/full", false, 75, true, 0),
            WriteFailed);
  struct stat info;
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_TRUE(Spools().empty());
}

// The source is read whole before the target is written, so a file converts onto itself, under
// any spelling of its path.
TEST_F(ConvertTest, AFileConvertsOntoItself) {
  Raster decoded;
  ASSERT_TRUE(jpegstraight::Decode(ReadFileBytes(PathIn("pictures/colour.jpg")), &decoded));
  const std::vector<uint8_t> expected = jpegstraight::Encode(decoded, kBatch);
  for (const char* spelling : {"pictures/colour.jpg", "pictures//colour.jpg", "pictures/../pictures/colour.jpg"}) {
    ASSERT_TRUE(WriteFileBytes(PathIn("pictures/colour.jpg"), jpegstraight::Encode(colour_, Settings{})));
    EXPECT_EQ(ConvertToJpeg(PathIn("pictures/colour.jpg").c_str(), PathIn(spelling).c_str(), false,
                            75, true, 0),
              Success) << spelling;
    EXPECT_EQ(ReadFileBytes(PathIn("pictures/colour.jpg")), expected) << spelling;
  }
  EXPECT_EQ(testsupport::FolderEntries(PathIn("pictures")), std::vector<std::string>{"colour.jpg"});
}

// A temporary folder on a file system too small for the pixel store: writing to a mapped page
// that has no room behind it ends a process with SIGBUS, so the reader must see it coming. The
// small file system is mounted in a private namespace of a child process and goes with it.
TEST_F(ConvertTest, NoRoomForThePixelStoreIsARefusalNotACrash) {
  ASSERT_TRUE(WriteFileBytes(PathIn("big.jpg"),
                             jpegstraight::Encode(jpegstraight::MakePicture(1000, 700, 3, 14), Settings{})));
  const std::string small = PathIn("small");
  ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
  constexpr int kCannotMount = 77;
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const bool isolated = unshare(geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                          mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!isolated) _exit(kCannotMount);
    setenv("TMPDIR", small.c_str(), 1);
    const int result = ConvertToJpeg(PathIn("big.jpg").c_str(), PathIn("out.jpg").c_str(), false, 75,
                                     true, 0);
    DIR* dir = opendir(small.c_str());
    int left = 0;
    while (dir != nullptr && readdir(dir) != nullptr) ++left;
    if (dir != nullptr) closedir(dir);
    _exit(result == FormatNotRecognised && left == 2 ? 0 : 1);  // only "." and ".." left
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "cannot mount a small file system here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "not FormatNotRecognised, or a store was left";
  EXPECT_FALSE(Exists(PathIn("out.jpg")));
}

// ---------------------------------------------------------------------------------------------
// What the machine lacks is said as such, never as a picture the engine does not know: a source
// that is a dangling link, a temporary folder that is missing, not a folder, read-only or full,
// and a process without file descriptors for the source, the pixel store or the target. Each in
// a child process, whose mounts and limits go with it.

struct Outcome {
  bool ran = false;
  int result = 0;
  Reason reason = Reason::None;
};

// Runs ConvertToJpeg(source, target) in a child after prepare(&report), which returns false when
// the child cannot be set up here (no mount namespace, say) and may move the descriptor the child
// reports on.
template <typename Prepare>
Outcome ConvertInChild(const std::string& source, const std::string& target, Prepare prepare) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    Outcome outcome;
    if (prepare(&ends[1])) {
      Status why;
      outcome.result = ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0, &why);
      outcome.reason = why.Why();
      outcome.ran = true;
    }
    const bool sent = write(ends[1], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
    _exit(sent ? 0 : 1);
  }
  close(ends[1]);
  Outcome outcome;
  if (child < 0 || read(ends[0], &outcome, sizeof outcome) != static_cast<ssize_t>(sizeof outcome)) outcome = {};
  close(ends[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return outcome;
}

bool MountPrivately(const std::string& folder, unsigned long flags, const char* options) {
  return unshare(geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", folder.c_str(), "tmpfs", flags, options) == 0;
}

// Leaves the child room for exactly spare more file descriptors, beside the pipe it reports on,
// which becomes descriptor 3.
bool LimitDescriptors(int* pipe, int spare) {
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != *pipe) close(fd);
  }
  if (*pipe != 3) {
    if (dup2(*pipe, 3) < 0) return false;
    close(*pipe);
    *pipe = 3;
  }
  const rlimit limit{static_cast<rlim_t>(4 + spare), static_cast<rlim_t>(4 + spare)};
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST_F(ConvertTest, EachFaultOfTheMachineHasItsReason) {
  const std::string colour = PathIn("pictures/colour.jpg");
  const std::string target = PathIn("out.jpg");
  const std::string folder = PathIn("temporary");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink(PathIn("gone.jpg").c_str(), PathIn("dangling.jpg").c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(PathIn("big.jpg"),
                             jpegstraight::Encode(jpegstraight::MakePicture(1000, 700, 3, 14), Settings{})));
  struct Case {
    const char* name;
    std::string source;
    std::function<bool(int*)> prepare;
    int result;
    Reason reason;
  };
  const auto temporary = [](const std::string& path) {
    return [path](int*) { return setenv("TMPDIR", path.c_str(), 1) == 0; };
  };
  // The spare descriptors are those the conversion may open: the source, the store, then the
  // target's folder, its file and a second handle of it.
  const auto descriptors = [&](int spare) {
    return [=](int* pipe) { return setenv("TMPDIR", folder.c_str(), 1) == 0 && LimitDescriptors(pipe, spare); };
  };
  const std::vector<Case> cases = {
      // The link itself exists, as the command's existence test finds it: no reader takes it.
      {"DanglingLink", PathIn("dangling.jpg"), temporary(folder), FormatNotRecognised, Reason::SourceMissing},
      {"TemporaryFolderMissing", colour, temporary(PathIn("missing")), FormatNotRecognised, Reason::NoTemporaryRoom},
      {"TemporaryFolderIsAFile", colour, temporary(PathIn("notes.txt")), FormatNotRecognised, Reason::NoTemporaryRoom},
      {"TemporaryFolderReadOnly", colour,
       [&](int*) { return MountPrivately(folder, MS_RDONLY, "size=1m") && setenv("TMPDIR", folder.c_str(), 1) == 0; },
       FormatNotRecognised, Reason::NoTemporaryRoom},
      {"TemporaryFolderFull", PathIn("big.jpg"),
       [&](int*) { return MountPrivately(folder, 0, "size=1m") && setenv("TMPDIR", folder.c_str(), 1) == 0; },
       FormatNotRecognised, Reason::NoTemporaryRoom},
      {"NoDescriptorForTheSource", colour, descriptors(0), FormatNotRecognised, Reason::TooManyOpenFiles},
      {"NoDescriptorForTheStore", colour, descriptors(1), FormatNotRecognised, Reason::TooManyOpenFiles},
      {"NoDescriptorForTheTarget", colour, descriptors(2), WriteFailed, Reason::TooManyOpenFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers test memory through a pipe of their own; with no descriptor to spare they
    // take every object for invalid. The plain build runs these cases.
    if (std::string(c.name).rfind("NoDescriptor", 0) == 0) {
      std::printf("skipped under the sanitizers: %s\n", c.name);
      continue;
    }
#endif
    const Outcome outcome = ConvertInChild(c.source, target, c.prepare);
    if (!outcome.ran) {
      ADD_FAILURE() << "the child could not be set up here";
      continue;
    }
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_FALSE(Exists(target));
  }
}

// One converter for picture after picture, its store kept between them, gives every file and
// result that ConvertToJpeg gives, and leaves nothing once it is gone.
TEST_F(ConvertTest, AConverterKeepsItsStoreAndWritesWhatTheCommandWrites) {
  ASSERT_TRUE(WriteFileBytes(PathIn("big.jpg"),
                             jpegstraight::Encode(jpegstraight::MakePicture(301, 203, 3, 21), Settings{})));
  const char* const sources[] = {"big.jpg", "pictures/colour.jpg", "grey.jpg", "notes.txt",
                                 "missing.jpg", "cmyk.jpg", "big.jpg", "grey.jpg"};
  {
    JpegConverter converter;
    int n = 0;
    for (const char* source : sources) {
      for (bool grey : {false, true}) {
        const std::string kept = PathIn("kept" + std::to_string(n) + ".jpg");
        const std::string fresh = PathIn("fresh" + std::to_string(n++) + ".jpg");
        EXPECT_EQ(converter.Convert(PathIn(source).c_str(), kept.c_str(), grey, 75, true, 0),
                  ConvertToJpeg(PathIn(source).c_str(), fresh.c_str(), grey, 75, true, 0))
            << source;
        EXPECT_EQ(ReadFileBytes(kept), ReadFileBytes(fresh)) << source << " grey " << grey;
        EXPECT_LE(Spools().size(), 1u) << "one store, kept";
      }
    }
    EXPECT_EQ(converter.Convert(PathIn("big.jpg").c_str(), PathIn("x.jpg").c_str(), false, 0, true, 0),
              BadArgument);
  }
  EXPECT_TRUE(Spools().empty());
}

// ---------------------------------------------------------------------------------------------
// The loader chain

TEST_F(ConvertTest, APipeAsSourceIsRefusedWithoutWaiting) {
  const std::string pipe = PathIn("pipe.jpg");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // In a child with an alarm, so that a reader waiting for a writer fails the test, not hangs it.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(20);
    const int result = ConvertToJpeg(pipe.c_str(), PathIn("out.jpg").c_str(), false, 75, true, 0);
    _exit(result == FormatNotRecognised ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(Exists(PathIn("out.jpg")));
  EXPECT_TRUE(Spools().empty());
}

TEST_F(ConvertTest, LoadImageGivesTheReadersPicture) {
  Bitmap bitmap;
  ASSERT_EQ(LoadImage(PathIn("pictures/colour.jpg").c_str(), &bitmap), Success);
  Raster decoded;
  ASSERT_TRUE(jpegstraight::Decode(ReadFileBytes(PathIn("pictures/colour.jpg")), &decoded));
  EXPECT_EQ(bitmap.BitsPerPixel(), 24);
  EXPECT_EQ(std::vector<uint8_t>(bitmap.Bits(), bitmap.Bits() + bitmap.DataSize()), decoded.samples);

  ASSERT_EQ(LoadImage(PathIn("grey.jpg").c_str(), &bitmap), Success);
  EXPECT_EQ(bitmap.BitsPerPixel(), 8);
  EXPECT_EQ(bitmap.PaletteCount(), 0);
  bitmap.Release();

  EXPECT_EQ(LoadImage(PathIn("missing.jpg").c_str(), &bitmap), SourceMissing);
  EXPECT_EQ(LoadImage(PathIn("notes.txt").c_str(), &bitmap), FormatNotRecognised);
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_TRUE(Spools().empty());
}

TEST_F(ConvertTest, AReaderThatTookTheFileHasTheLastWord) {
  // The JPEG reader takes the file, then has no temporary folder to store its pixels in.
  Bitmap bitmap;
  JpegReader codec;
  ASSERT_EQ(codec.Open(PathIn("pictures/colour.jpg").c_str(), &bitmap, nullptr), 1);
  codec.Close();
  setenv("TMPDIR", PathIn("missing").c_str(), 1);
  Status why;
  EXPECT_EQ(LoadImage(PathIn("pictures/colour.jpg").c_str(), &bitmap, &why), FormatNotRecognised);
  EXPECT_EQ(why.Why(), Reason::NoTemporaryRoom);
  EXPECT_EQ(ConvertToJpeg(PathIn("pictures/colour.jpg").c_str(), PathIn("out.jpg").c_str(), false, 75, true, 0),
            FormatNotRecognised);
  EXPECT_FALSE(Exists(PathIn("out.jpg")));
  EXPECT_TRUE(Spools().empty());
}

// A picture with alpha is shown as on a white page: a transparent pixel is white whatever colour
// it holds, a half transparent one half its colour and half white.
TEST_F(ConvertTest, TransparencyComesOutOnWhite) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = kHeight;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
      const bool left = x < kWidth / 2;
      p[0] = 0, p[1] = 0, p[2] = left ? 0 : 255;  // black under alpha 0, blue under 128
      p[3] = left ? 0 : 128;
    }
  }
  const std::string source = PathIn("alpha.png");
  ASSERT_NE(png_image_write_to_file(&image, source.c_str(), 0, rgba.data(), 0, nullptr), 0);
  ASSERT_EQ(ConvertToJpeg(source.c_str(), PathIn("out.jpg").c_str(), false, 95, true, 0), Success);
  Raster written;
  ASSERT_TRUE(jpegstraight::Decode(ReadFileBytes(PathIn("out.jpg")), &written));
  // Away from the edge, where the coding blurs the two halves together.
  const auto at = [&](int x, int y, int c) {
    return static_cast<int>(written.samples[(static_cast<size_t>(y) * kWidth + x) * 3 + c]);
  };
  for (int y = 4; y < kHeight - 4; ++y) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(4, y, c), 255, 3) << "transparent, row " << y;
    EXPECT_NEAR(at(kWidth - 5, y, 0), 127, 3) << "half transparent, row " << y;
    EXPECT_NEAR(at(kWidth - 5, y, 1), 127, 3) << "half transparent, row " << y;
    EXPECT_NEAR(at(kWidth - 5, y, 2), 255, 3) << "half transparent, row " << y;
  }
}

// ---------------------------------------------------------------------------------------------
// The public corpus's JPEG files: what the JPEG reader decodes is written as libjpeg straight
// encodes the picture libjpeg straight decodes.

// A JPEG file from its first segment that is neither an application segment nor a comment.
std::vector<uint8_t> CodedPicture(const std::vector<uint8_t>& jpeg) {
  for (const auto& segment : jpegstraight::HeaderSegments(jpeg)) {
    if ((segment.marker < 0xE0 || segment.marker > 0xEF) && segment.marker != 0xFE) {
      return {jpeg.begin() + static_cast<std::ptrdiff_t>(segment.offset), jpeg.end()};
    }
  }
  return {};
}

class JpegCorpusTest : public testsupport::TempDirTest {};

TEST_F(JpegCorpusTest, WrittenAsLibjpegStraightEncodesWhatItDecodes) {
  SKIP_WITHOUT_CORPUS();
  for (const corpus::Expectation& e : corpus::ClaimedBy("jpeg")) {
    if (!e.decodes) continue;
    SCOPED_TRACE(e.path);
    const std::string source = testsupport::CorpusDir() + "/" + e.path;
    const std::string target = PathIn("out.jpg");
    ASSERT_EQ(ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0), Success);
    // Before the picture come the JFIF header and the metadata carried from the source.
    Raster decoded;
    ASSERT_TRUE(jpegstraight::Decode(ReadFileBytes(source), &decoded));
    // CMYK pictures are converted to colour on the way; the JPEG tests compare them with
    // GraphicsMagick.
    if (decoded.components == 4) continue;
    if (decoded.components == 1) {
      Raster rgb{decoded.width, decoded.height, 3, {}};
      for (uint8_t v : decoded.samples) rgb.samples.insert(rgb.samples.end(), {v, v, v});
      decoded = rgb;
    }
    EXPECT_EQ(CodedPicture(ReadFileBytes(target)), CodedPicture(jpegstraight::Encode(decoded, kBatch)));
    unlink(target.c_str());
  }
}

}  // namespace
