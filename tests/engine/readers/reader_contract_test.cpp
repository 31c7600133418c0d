// What every reader of the loader chain does alike, run for each of them: the states of Open,
// Read and Close, the reports of progress on every path, the reasons of a refusal, and the whole
// public corpus against the one table of expectations. A reader's own test file keeps only what
// is peculiar to its format.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/corpus_expectations.h"
#include "engine/formats.h"
#include "engine/jpeg_reader.h"
#include "engine/readers/bmp_reader.h"
#include "engine/readers/gif_reader.h"
#include "engine/readers/heif_reader.h"
#include "engine/readers/jxl_reader.h"
#include "engine/readers/pcx_reader.h"
#include "engine/readers/photo_cd_reader.h"
#include "engine/readers/png_reader.h"
#include "engine/readers/tiff_reader.h"
#include "engine/readers/webp_reader.h"
#include "engine/load_image.h"
#include "reader_test_support.h"
#include "sample_files.h"

using namespace engine;

namespace {

using readertest::ProgressReport;
using readertest::RecordProgress;
using readertest::Reports;
using samples::Bytes;

// Each format: its reader, the name the corpus table gives it, a small picture of its own, the
// rows its Read reports for it, and where a file of it may be cut so that data is missing.
struct JpegFormat {
  using Reader = JpegReader;
  static constexpr const char* kName = "jpeg";
  static Bytes File() { return samples::SampleJpeg(); }
  static int Width() { return samples::kWidth; }
  static int Height() { return samples::kHeight; }
  static int RowStep() { return 1; }
  // libjpeg fills what is missing and goes on, so a JPEG cut short is still read.
  static constexpr bool kReadsWhatIsLeft = true;
  static size_t CutAt(size_t size) { return size / 2; }
  static constexpr Reason kCutRefusal = Reason::Damaged;
};

struct BmpFormat {
  using Reader = BmpReader;
  static constexpr const char* kName = "bmp";
  static Bytes File() { return samples::MakeBmp(samples::BmpLayout{}); }
  static int Width() { return samples::kWidth; }
  static int Height() { return samples::kHeight; }
  static int RowStep() { return 1; }
  static constexpr bool kReadsWhatIsLeft = false;
  static size_t CutAt(size_t size) { return size / 2; }
  static constexpr Reason kCutRefusal = Reason::Damaged;
};

struct TiffFormat {
  using Reader = TiffReader;
  static constexpr const char* kName = "tiff";
  static Bytes File() { return samples::SampleTiff(); }
  static int Width() { return samples::kWidth; }
  static int Height() { return samples::kHeight; }
  static int RowStep() { return 1; }
  static constexpr bool kReadsWhatIsLeft = false;
  // The one strip lies between the header and the directory at the end.
  static size_t CutAt(size_t) { return 8 + 100; }
  static constexpr Reason kCutRefusal = Reason::Damaged;
};

struct PngFormat {
  using Reader = PngReader;
  static constexpr const char* kName = "png";
  static Bytes File() { return samples::SamplePng(); }
  static int Width() { return samples::kWidth; }
  static int Height() { return samples::kHeight; }
  static int RowStep() { return 1; }
  static constexpr bool kReadsWhatIsLeft = false;
  static size_t CutAt(size_t size) { return size / 2; }
  static constexpr Reason kCutRefusal = Reason::Damaged;
};

struct PcxFormat {
  using Reader = PcxReader;
  static constexpr const char* kName = "pcx";
  static Bytes File() { return samples::MakePcxPlanes(samples::PcxLayout{}); }
  static int Width() { return samples::kWidth; }
  static int Height() { return samples::kHeight; }
  static int RowStep() { return 1; }
  static constexpr bool kReadsWhatIsLeft = false;
  static size_t CutAt(size_t size) { return size / 2; }
  static constexpr Reason kCutRefusal = Reason::Damaged;
};

struct GifFormat {
  using Reader = GifReader;
  static constexpr const char* kName = "gif";
  static Bytes File() { return samples::SampleGif(); }
  static int Width() { return samples::kWidth; }
  static int Height() { return samples::kHeight; }
  static int RowStep() { return 1; }
  static constexpr bool kReadsWhatIsLeft = false;
  static size_t CutAt(size_t size) { return size / 2; }
  static constexpr Reason kCutRefusal = Reason::Damaged;
};

struct PhotoCdFormat {
  using Reader = PhotoCdReader;
  static constexpr const char* kName = "pcd";
  static Bytes File() { return samples::MakePhotoCdPack(); }
  static int Width() { return 768; }
  static int Height() { return 512; }
  static int RowStep() { return 2; }  // two rows share their chrominance and come together
  static constexpr bool kReadsWhatIsLeft = false;
  // Inside the 768 x 512 image, which starts at 0x30000; but a file shorter than 1 MiB is no
  // image pack at all.
  static size_t CutAt(size_t) { return 0x30000 + 10000; }
  static constexpr Reason kCutRefusal = Reason::NotThisFormat;
};

struct HeifFormat {
  using Reader = HeifReader;
  static constexpr const char* kName = "heif";
  static Bytes File() { return samples::SampleHeif(); }
  static int Width() { return samples::kWidth; }
  static int Height() { return samples::kHeight; }
  static int RowStep() { return 1; }
  static constexpr bool kReadsWhatIsLeft = false;
  // The coded picture follows the boxes that describe it.
  static size_t CutAt(size_t size) { return size - size / 4; }
  static constexpr Reason kCutRefusal = Reason::Damaged;
};

struct WebpFormat {
  using Reader = WebpReader;
  static constexpr const char* kName = "webp";
  static Bytes File() { return samples::SampleWebp(); }
  static int Width() { return samples::kWidth; }
  static int Height() { return samples::kHeight; }
  static int RowStep() { return 1; }
  static constexpr bool kReadsWhatIsLeft = false;
  // Shorter than its RIFF header says: cut short, refused before anything is decoded.
  static size_t CutAt(size_t size) { return size / 2; }
  static constexpr Reason kCutRefusal = Reason::Damaged;
};

struct JxlFormat {
  using Reader = JxlReader;
  static constexpr const char* kName = "jxl";
  static Bytes File() { return samples::SampleJxl(); }
  static int Width() { return samples::kWidth; }
  static int Height() { return samples::kHeight; }
  static int RowStep() { return 1; }
  static constexpr bool kReadsWhatIsLeft = false;
  static size_t CutAt(size_t size) { return size / 2; }
  static constexpr Reason kCutRefusal = Reason::Damaged;
};

// Counts the times a file is opened, by anyone, while it is watched.
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& path) {
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0) inotify_add_watch(watch_, path.c_str(), IN_OPEN);
  }
  ~OpenCounter() {
    if (watch_ >= 0) close(watch_);
  }
  bool Works() const { return watch_ >= 0; }
  int Opens() {
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch_, events, sizeof events)) > 0;) {
      for (char* at = events; at < events + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_OPEN) != 0) ++opens;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opens;
  }

 private:
  int watch_ = -1;
};

template <typename Format>
class ReaderContractTest : public readertest::ReaderTest {
 protected:
  using Reader = typename Format::Reader;

  // The format's line of the engine's table.
  static const PictureFormat* TableEntry() {
    for (const PictureFormat& format : PictureFormats()) {
      if (std::string(format.name) == Format::kName) return &format;
    }
    return nullptr;
  }

  std::string Sample() { return Input(std::string("sample.") + Format::kName, Format::File()); }

  // Every row the reader reports for its sample, then the closing report.
  static std::vector<ProgressReport> WholeReadReports() {
    std::vector<int> rows;
    for (int row = 0; row < Format::Height(); row += Format::RowStep()) rows.push_back(row);
    return readertest::ExpectedReports(rows, Format::Height());
  }

  Reader reader_;
  Bitmap bitmap_;
};

using Formats =
    ::testing::Types<JpegFormat, BmpFormat, TiffFormat, PngFormat, PcxFormat, GifFormat,
                     PhotoCdFormat, HeifFormat, WebpFormat, JxlFormat>;
class FormatNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return T::kName;
  }
};
TYPED_TEST_SUITE(ReaderContractTest, Formats, FormatNames);

TYPED_TEST(ReaderContractTest, OpenReadCloseAndReuse) {
  auto& reader = this->reader_;
  Bitmap& bitmap = this->bitmap_;
  // Never opened: Read fails without a report, Close is safe any number of times.
  EXPECT_EQ(reader.Read(), 0);
  EXPECT_EQ(reader.LastStatus().Why(), Reason::BadArgument);
  EXPECT_EQ(reader.Close(), 1);
  EXPECT_EQ(reader.Close(), 1);

  const std::string sample = this->Sample();
  ASSERT_EQ(reader.Open(sample.c_str(), &bitmap, RecordProgress), 1);
  EXPECT_TRUE(reader.LastStatus().Ok());
  // Closed before reading: nothing is read, nothing reported.
  EXPECT_EQ(reader.Close(), 1);
  EXPECT_EQ(reader.Read(), 0);
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_TRUE(Reports().empty());

  // The same reader takes the file again and reads it whole, reporting every row and the end.
  ASSERT_EQ(reader.Open(sample.c_str(), &bitmap, RecordProgress), 1);
  ASSERT_EQ(reader.Read(), 1);
  EXPECT_TRUE(reader.LastStatus().Ok());
  EXPECT_EQ(bitmap.Width(), TypeParam::Width());
  EXPECT_EQ(bitmap.Height(), TypeParam::Height());
  EXPECT_EQ(Reports(), this->WholeReadReports());
  // Read closed the reader.
  EXPECT_EQ(reader.Read(), 0);

  // And once more, without a callback, into a bitmap that holds another picture.
  Reports().clear();
  ASSERT_EQ(bitmap.Create(3, 5, 8, 0), 1);
  ASSERT_EQ(reader.Open(sample.c_str(), &bitmap, nullptr), 1);
  ASSERT_EQ(reader.Read(), 1);
  EXPECT_EQ(bitmap.Width(), TypeParam::Width());
  EXPECT_TRUE(Reports().empty());
}

// The pixel limit is the bitmap's: a picture of exactly that many pixels is read; with a limit
// of one pixel fewer it is refused at Open as too large, before anything is claimed or reported.
TYPED_TEST(ReaderContractTest, ThePixelLimitIsABoundary) {
  auto& reader = this->reader_;
  Bitmap& bitmap = this->bitmap_;
  const std::string sample = this->Sample();
  const uint64_t pixels = static_cast<uint64_t>(TypeParam::Width()) * TypeParam::Height();
  bitmap.SetPixelLimit(pixels);
  ASSERT_EQ(reader.Open(sample.c_str(), &bitmap, nullptr), 1);
  ASSERT_EQ(reader.Read(), 1);
  bitmap.Release();
  EXPECT_EQ(bitmap.PixelLimit(), pixels) << "the limit outlives the picture";
  bitmap.SetPixelLimit(pixels - 1);
  EXPECT_EQ(reader.Open(sample.c_str(), &bitmap, RecordProgress), 0);
  EXPECT_EQ(reader.LastStatus().Why(), Reason::TooLarge);
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(this->Spools().empty());
}

// Files of other formats and things that are no picture file are refused at Open, with their
// reason, before the bitmap is touched or anything reported.
TYPED_TEST(ReaderContractTest, RefusesWhatIsNotItsOwnWithTheReason) {
  auto& reader = this->reader_;
  Bitmap& bitmap = this->bitmap_;
  struct Case {
    std::string name;
    Bytes bytes;
  };
  std::vector<Case> others = {{"empty", {}},
                              {"text", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', '\n'}},
                              {"jpeg", JpegFormat::File()},
                              {"bmp", BmpFormat::File()},
                              {"tiff", TiffFormat::File()},
                              {"png", PngFormat::File()},
                              {"pcx", PcxFormat::File()},
                              {"gif", GifFormat::File()},
                              {"pcd", PhotoCdFormat::File()},
                              {"heif", HeifFormat::File()},
                              {"webp", WebpFormat::File()},
                              {"jxl", JxlFormat::File()}};
  for (const Case& c : others) {
    if (c.name == TypeParam::kName) continue;
    SCOPED_TRACE(c.name);
    const std::string path = this->Input("other-" + c.name, c.bytes);
    EXPECT_EQ(reader.Open(path.c_str(), &bitmap, RecordProgress), 0);
    EXPECT_EQ(reader.LastStatus().Why(), Reason::NotThisFormat);
    EXPECT_EQ(reader.Read(), 0);
  }
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_TRUE(Reports().empty());

  // A folder, and a pipe nobody writes to, which must not keep Open waiting.
  const std::string fifo = this->PathIn("in-pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {this->TempDir(), fifo}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(reader.Open(path.c_str(), &bitmap, RecordProgress), 0);
    EXPECT_EQ(reader.LastStatus().Why(), Reason::NotThisFormat);
  }
  unlink(fifo.c_str());

  const std::string missing = this->PathIn("in-missing");
  EXPECT_EQ(reader.Open(missing.c_str(), &bitmap, nullptr), 0);
  EXPECT_EQ(reader.LastStatus().Why(), Reason::SourceMissing);
  // A link that leads nowhere is a missing source too.
  const std::string dangling = this->PathIn("in-dangling");
  ASSERT_EQ(symlink(missing.c_str(), dangling.c_str()), 0);
  EXPECT_EQ(reader.Open(dangling.c_str(), &bitmap, nullptr), 0);
  EXPECT_EQ(reader.LastStatus().Why(), Reason::SourceMissing);
  unlink(dangling.c_str());

  const std::string sample = this->Sample();
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(reader.Open(path, &bitmap, nullptr), 0);
    EXPECT_EQ(reader.LastStatus().Why(), Reason::BadArgument);
  }
  EXPECT_EQ(reader.Open(sample.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(reader.LastStatus().Why(), Reason::BadArgument);
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_TRUE(Reports().empty());
}

// Data missing after the header: the reader refuses the file, reads what is left (JPEG) or fails
// with the file named damaged, and reports its end; nothing is left behind.
TYPED_TEST(ReaderContractTest, DataCutShortEndsWithItsLastReport) {
  auto& reader = this->reader_;
  Bitmap& bitmap = this->bitmap_;
  const Bytes whole = TypeParam::File();
  const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(TypeParam::CutAt(whole.size())));
  const std::string path = this->Input("cut", cut);
  if (reader.Open(path.c_str(), &bitmap, RecordProgress) == 0) {
    EXPECT_EQ(reader.LastStatus().Why(), TypeParam::kCutRefusal);
    EXPECT_TRUE(Reports().empty());
  } else if (TypeParam::kReadsWhatIsLeft) {
    EXPECT_EQ(reader.Read(), 1);
  } else {
    EXPECT_EQ(reader.Read(), 0);
    EXPECT_EQ(reader.LastStatus().Why(), Reason::Damaged);
    ASSERT_FALSE(Reports().empty());
    EXPECT_EQ(Reports().back(), (ProgressReport{1, 100, TypeParam::Height() - 1, 0}));
  }
  bitmap.Release();
  EXPECT_TRUE(this->StrayFiles().empty()) << "only the input";
  EXPECT_TRUE(this->Spools().empty());
}

// A file that shrinks while it is read (another program rewrites it) fails with the file named
// damaged, or gives what the reader had already taken in; it never ends the process.
TYPED_TEST(ReaderContractTest, FileShrinkingAfterOpenFailsCleanly) {
  auto& reader = this->reader_;
  Bitmap& bitmap = this->bitmap_;
  const std::string sample = this->Sample();
  const Bytes whole = testsupport::ReadFileBytes(sample);
  ASSERT_EQ(reader.Open(sample.c_str(), &bitmap, RecordProgress), 1);
  ASSERT_EQ(truncate(sample.c_str(), static_cast<off_t>(TypeParam::CutAt(whole.size()))), 0);
  if (reader.Read() == 0) {
    EXPECT_EQ(reader.LastStatus().Why(), Reason::Damaged);
  }
  ASSERT_FALSE(Reports().empty());
  EXPECT_EQ(Reports().back(), (ProgressReport{1, 100, TypeParam::Height() - 1, 0}));
  bitmap.Release();
  EXPECT_TRUE(this->Spools().empty());
}

// A reader destroyed while open lets go of its file.
TYPED_TEST(ReaderContractTest, DestroyingAnOpenReaderClosesItsFile) {
  const auto openFiles = [] { return testsupport::FolderEntries("/proc/self/fd").size(); };
  const std::string sample = this->Sample();
  const size_t before = openFiles();
  {
    typename TypeParam::Reader reader;
    ASSERT_EQ(reader.Open(sample.c_str(), &this->bitmap_, nullptr), 1);
    EXPECT_GT(openFiles(), before);
  }
  EXPECT_EQ(openFiles(), before);
}

// The table of formats makes this reader, and its sniff is what the reader's Open decides by:
// the format's own file is sniffed and taken, every other refused as NotThisFormat unsniffed.
TYPED_TEST(ReaderContractTest, TheTableOfFormatsSniffsAsTheReaderOpens) {
  const PictureFormat* format = this->TableEntry();
  ASSERT_NE(format, nullptr) << "no line for " << TypeParam::kName;
  EXPECT_NE(dynamic_cast<typename TypeParam::Reader*>(format->makeReader().get()), nullptr);
  EXPECT_FALSE(format->extensions.empty());
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"jpeg", JpegFormat::File()}, {"bmp", BmpFormat::File()},   {"tiff", TiffFormat::File()},
      {"png", PngFormat::File()},   {"pcx", PcxFormat::File()},   {"gif", GifFormat::File()},
      {"pcd", PhotoCdFormat::File()}, {"heif", HeifFormat::File()}, {"webp", WebpFormat::File()},
      {"jxl", JxlFormat::File()},   {"empty", {}}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.first);
    SourceFile source;
    ASSERT_TRUE(source.Open(this->Input("in-" + file.first, file.second).c_str()).Ok());
    const bool own = file.first == TypeParam::kName;
    EXPECT_EQ(format->sniff(source.Head()), own);
    EXPECT_EQ(this->reader_.Open(&source, &this->bitmap_, nullptr), own ? 1 : 0);
    if (!own) {
      EXPECT_EQ(this->reader_.LastStatus().Why(), Reason::NotThisFormat);
    }
    this->reader_.Close();
    EXPECT_TRUE(source.IsOpen()) << "a file the caller opened stays open";
  }
}

// Every first part of the format's own file, in a block of exactly its length (so the sanitizers
// catch a read past it): the sniff never looks past the bytes it has, and knows the file only
// once all of its signature is there.
TYPED_TEST(ReaderContractTest, ASniffNeverReadsPastTheBytesItHas) {
  const PictureFormat* format = this->TableEntry();
  ASSERT_NE(format, nullptr);
  const Bytes whole = TypeParam::File();
  const size_t count = std::min(whole.size(), SourceFile::kHeadBytes);
  bool knownBefore = false;
  for (size_t n = 0; n <= count; ++n) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n > 0 ? n : 1]);
    std::copy(whole.begin(), whole.begin() + static_cast<long>(n), bytes.get());
    const bool known = format->sniff(FileHead{n > 0 ? bytes.get() : nullptr, n, whole.size()});
    EXPECT_TRUE(known || !knownBefore) << "a longer head lost what a shorter one had, at " << n;
    knownBefore = known;
  }
  EXPECT_TRUE(knownBefore);
}

// The loader chain opens a file once, whichever readers its sniffs ask, and gives the picture.
TYPED_TEST(ReaderContractTest, TheChainOpensTheFileOnce) {
  const std::string sample = this->Sample();
  OpenCounter counter(sample);
  if (!counter.Works()) GTEST_SKIP() << "no inotify here";
  Bitmap& bitmap = this->bitmap_;
  ASSERT_EQ(LoadImage(sample.c_str(), &bitmap), Success);
  EXPECT_EQ(bitmap.Width(), TypeParam::Width());
  EXPECT_EQ(counter.Opens(), 1);
}

// Every corpus file: the reader claims exactly the files the table gives it, and reads them as
// the table says; it refuses every other file. The engine never prints, whatever it meets.
TYPED_TEST(ReaderContractTest, CorpusAsTheTableSays) {
  SKIP_WITHOUT_CORPUS();
  ASSERT_FALSE(corpus::Expectations().empty());
  auto& reader = this->reader_;
  readertest::StderrCapture capture;
  for (const corpus::Expectation& e : corpus::Expectations()) {
    SCOPED_TRACE(e.path);
    Reports().clear();
    Bitmap bitmap;
    const std::string path = testsupport::CorpusDir() + "/" + e.path;
    const bool claimed = e.reader == TypeParam::kName;
    ASSERT_EQ(reader.Open(path.c_str(), &bitmap, RecordProgress), claimed ? 1 : 0);
    if (!claimed) {
      EXPECT_TRUE(Reports().empty());
      continue;
    }
    EXPECT_EQ(reader.Read(), e.decodes ? 1 : 0);
    if (!e.decodes) {
      EXPECT_EQ(reader.LastStatus().Why(), e.reason);
    }
    if (!Reports().empty()) {
      EXPECT_EQ(Reports().back().percent, 100);
    }
  }
  EXPECT_EQ(capture.Text(), "");
  EXPECT_TRUE(this->StrayFiles().empty());
}

}  // namespace
