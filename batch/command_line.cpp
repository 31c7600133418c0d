/*
 * Parses zephlora-convert's arguments into CommandOptions and builds the text the command prints:
 * the usage, the progress bar, the CSV report and terminal-safe names, plus the shard test and
 * list splitting. ParseCommandLine walks the arguments once, filling options and collecting
 * positionals, then passes the positionals to AssignFolders and checks option combinations that
 * only make sense together. Numbers go through ParseNumber, which accepts plain digits only. Every
 * failure leaves a one-line message in *error and returns false; options parsed up to that point
 * stay set.
 */
#include "batch/command_line.h"

#include <algorithm>
#include <cstdio>
#include <climits>
#include <cstdlib>

#include "batch/cluster_options.h"
#include "engine/convert.h"
#include "engine/formats.h"
#include "engine/target_format.h"

namespace batch {

namespace {

constexpr int kMaxJobs = MaxJobs;

// A whole decimal number within [low, high]; nothing else is one.
bool ParseNumber(const std::string& text, int low, int high, int* value) {
  // Ten digits cover INT_MAX and cannot overflow a long long, so the range check sees the true
  // value. Leading zeros are accepted ("007" is 7), but signs and spaces are not.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const long long number = std::strtoll(text.c_str(), nullptr, 10);
  if (number < low || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

bool ParseShard(const std::string& text, int* shard, int* shards) {
  // The text is split at the first slash; a second slash lands in the right half, where
  // ParseNumber refuses it. "3/2" fails the shard <= shards test.
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  return ParseNumber(text.substr(0, slash), 1, 1000000, shard) &&
         ParseNumber(text.substr(slash + 1), 1, 1000000, shards) && *shard <= *shards;
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled; so is
// one with any other control character, which then shows where the field ends.
std::string CsvField(const std::string& text) {
  // Example: a,b becomes "a,b" and say "hi" becomes "say ""hi""", while a name without these
  // characters is returned untouched.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == ',' || c == '"' || byte < 0x20 || byte == 0x7F;
  });
  if (plain) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The folders named after the options: SOURCE_FOLDER TARGET_FOLDER, or TARGET_FOLDER alone with
// --files-from, or with --redo from the report alone; --list needs no TARGET_FOLDER, so there a
// lone folder is the one to scan.
bool AssignFolders(const std::vector<std::string>& positional, CommandOptions* options,
                   std::string* error) {
  // The branches run in this order. With a list, one positional is TARGET_FOLDER, or none with
  // --list. A scan takes two folders, or one with --list as the source. With --redo, a single
  // folder is the target. Two positionals with --redo take the scan branch and set both folders.
  const bool scan = options->filesFrom.empty();
  const size_t count = positional.size();
  bool fits = false;
  if (!scan) {
    fits = count == 1 || (count == 0 && options->list);
    if (count == 1) options->target = positional[0];
  } else if (count == 2) {
    fits = true;
    options->source = positional[0];
    options->target = positional[1];
  } else if (count == 1 && options->list) {
    fits = true;
    options->source = positional[0];
  } else if (!options->redo.empty()) {
    fits = count == 1 || (count == 0 && options->list);
    if (count == 1) options->target = positional[0];
  }
  if (!fits) {
    *error = !scan ? "expected TARGET_FOLDER alone: the pictures come from --files-from"
             : !options->redo.empty() ? "expected [SOURCE_FOLDER] TARGET_FOLDER after --redo"
                                      : "expected SOURCE_FOLDER TARGET_FOLDER";
    return false;
  }
  // This check runs after the count check, so the count's message wins when both are wrong.
  for (const std::string& folder : positional) {
    if (folder.empty()) {
      *error = "a folder cannot be the empty text";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, CommandOptions* options,
                      std::string* error) {
  std::vector<std::string> positional;
  bool optionsEnd = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after "--", the empty text, text without a leading dash and a lone "-" are
    // positionals, so a folder whose name starts with a dash can still be given after "--".
    if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    // "--name=value" or "--name value".
    std::string name = arg, value;
    bool inlineValue = false;
    const size_t equals = arg.find('=');
    // Only long options split at '=': "-j=4" keeps its whole text as the name and ends in the
    // unknown-option error, as does "-j4".
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    }
    // Without an inline value, the next argument is consumed whatever it looks like, so "--report
    // --quiet" writes the report to a file named --quiet. Advancing i here keeps the outer loop
    // from reading that argument again.
    const auto takeValue = [&](std::string* out) {
      if (inlineValue) {
        *out = value;
        return true;
      }
      if (i + 1 >= args.size()) {
        *error = "option '" + name + "' needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    // Flags refuse "=value", so "--quiet=no" is an error instead of quietly setting the flag.
    const auto noValue = [&] {
      if (!inlineValue) return true;
      *error = "option '" + name + "' takes no value";
      return false;
    };
    std::string text;
    if (name == "--help" || name == "-h") {
      if (!noValue()) return false;
      options->help = true;
    } else if (name == "--version") {
      if (!noValue()) return false;
      options->version = true;
    } else if (name == "--quiet") {
      if (!noValue()) return false;
      options->quiet = true;
    } else if (name == "--grey" || name == "--gray") {
      if (!noValue()) return false;
      options->settings.grey = true;
    } else if (name == "-0" || name == "--null") {
      if (!noValue()) return false;
      options->nulSeparated = true;
    } else if (name == "--files-from") {
      if (!takeValue(&text)) return false;
      if (text.empty()) {
        *error = "option '--files-from' needs a file, or - for standard input";
        return false;
      }
      options->filesFrom = text;
    } else if (name == "--jobs" || name == "-j") {
      if (!takeValue(&text)) return false;
      if (!ParseNumber(text, 1, kMaxJobs, &options->settings.workers)) {
        *error = "--jobs must be a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                 text + "'";
        return false;
      }
    } else if (name == "--quality") {
      if (!takeValue(&text)) return false;
      if (!ParseNumber(text, 1, 100, &options->settings.quality)) {
        *error = "--quality must be a whole number from 1 to 100, not '" + text + "'";
        return false;
      }
    } else if (name == "--format") {
      if (!takeValue(&text)) return false;
      if (!engine::TargetFormatNamed(text, &options->settings.format)) {
        *error = "--format must be one of " + engine::TargetFormatNames() + ", not '" + text + "'";
        return false;
      }
    } else if (name == "--max-size") {
      if (!takeValue(&text)) return false;
      if (!ParseNumber(text, 1, engine::kLargestLongestSide, &options->settings.longestSide)) {
        *error = "--max-size must be a whole number of pixels from 1 to " +
                 std::to_string(engine::kLargestLongestSide) + ", not '" + text + "'";
        return false;
      }
    } else if (name == "--strip-location") {
      if (!noValue()) return false;
      options->settings.removeLocation = true;
    } else if (name == "--max-pixels") {
      if (!takeValue(&text)) return false;
      int pixels = 0;
      if (!ParseNumber(text, 1, INT_MAX, &pixels)) {
        *error = "--max-pixels must be a whole number from 1 to " + std::to_string(INT_MAX) +
                 ", not '" + text + "'";
        return false;
      }
      // The value is parsed through an int, so the limit cannot exceed INT_MAX even though the
      // setting holds 64 bits.
      options->settings.pixelLimit = static_cast<uint64_t>(pixels);
    } else if (name == "--shard") {
      if (!takeValue(&text)) return false;
      // A later --shard overrides an earlier one: "auto" sets shardAuto, while K/N clears it and
      // fills shard and shards.
      options->shardAuto = text == "auto";
      if (!options->shardAuto && !ParseShard(text, &options->shard, &options->shards)) {
        *error = "--shard must be K/N with 1 <= K <= N, or auto, not '" + text + "'";
        return false;
      }
    } else if (name == "--report") {
      if (!takeValue(&text)) return false;
      if (text.empty()) {
        *error = "option '--report' needs a file, or - for standard output";
        return false;
      }
      options->report = text;
    } else if (name == "--list") {
      if (!noValue()) return false;
      options->list = true;
    } else if (name == "-p" || name == "--parents") {
      if (!noValue()) return false;
      options->parents = true;
    } else if (name == "--keep-folders") {
      if (!noValue()) return false;
      options->keepFolders = true;
    } else if (name == "--skip-converted") {
      if (!noValue()) return false;
      options->settings.skipConverted = true;
    } else if (name == "--redo") {
      if (!takeValue(&text)) return false;
      if (text.empty()) {
        *error = "option '--redo' needs a report, or - for standard input";
        return false;
      }
      options->redo = text;
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
  }
  // Help and version need no folders, so they succeed before the positional and combination
  // checks.
  if (options->help || options->version) return true;

  if (!AssignFolders(positional, options, error)) return false;
  if (options->nulSeparated && options->filesFrom.empty() && !options->list) {
    *error = "-0 applies to --files-from and --list only";
    return false;
  }
  if (options->filesFrom == "-" && options->redo == "-") {
    *error = "--files-from and --redo cannot both read standard input";
    return false;
  }
  return true;
}

std::string UsageText() {
  // The extensions are joined with single spaces behind a two-space indent and spliced between the
  // two raw strings, so the help text lists exactly what engine::PictureExtensions returns.
  std::string extensions;
  for (const char* extension : engine::PictureExtensions()) {
    extensions += extensions.empty() ? "  " : " ";
    extensions += extension;
  }
  return R"(Usage: zephlora-convert [OPTIONS] SOURCE_FOLDER TARGET_FOLDER
       zephlora-convert [OPTIONS] --files-from FILE TARGET_FOLDER
       zephlora-convert [OPTIONS] --redo REPORT [SOURCE_FOLDER] TARGET_FOLDER
       zephlora-convert --list [OPTIONS] SOURCE_FOLDER

Converts pictures (JPEG, BMP, TIFF, PNG, PCX, GIF, Kodak Photo CD, HEIC/HEIF, AVIF, WebP,
JPEG XL) into JPEG files, or the format of --format, as the batch panel of ZEPHLORA does:
SOURCE_FOLDER is scanned with the panel's rules (every file below it whose extension, in any
case, is one of
)" + extensions + R"(
names starting with "." left out, depth first), and each file becomes NAME.jpg (NAME.webp ...)
in TARGET_FOLDER (so a.bmp becomes a.bmp.jpg). Files of one name each keep their picture: the
first listed keeps NAME.jpg, each later one gets NAME (2).jpg, NAME (3).jpg, ..., names decided
from the whole list (names differing only in case count as one). Every target takes its source's
modification time. Targets are written whole or not at all.

Options:
  --files-from FILE  take the list of pictures from FILE (- for standard input), one per line
  -0, --null         the list's names are separated by NUL bytes (find -print0); with --list,
                     write them so
  --list             print the pictures the command would convert, one per line in the order
                     it would convert them, and end; TARGET_FOLDER may be left out
  -p, --parents      make TARGET_FOLDER, and the folders above it, when missing
  --keep-folders     keep the folders below SOURCE_FOLDER in TARGET_FOLDER, made as needed;
                     with --files-from, the folders below the deepest folder that holds every
                     listed file (give --list and every share the same)
  --skip-converted   leave a picture whose target already has the picture's modification time
                     (a run before converted it); its row says "already converted", result 1
  -j, --jobs N       convert on N threads (default: SLURM_CPUS_PER_TASK when set, else one per
                     CPU this process may run on); fewer when the open-file limit is too low
  --format F         the targets' format: jpg (default), png, webp, avif or jxl
  --quality Q        quality, 1 to 100 (default 75), on each format's own scale: JPEG's and
                     WebP's as they are, AVIF's through libheif, JPEG XL's as a distance
                     (cjxl's rule); PNG is lossless and takes none
  --max-size PX      bring pictures whose longer side is larger down to PX pixels (1 to 65535),
                     their aspect kept; never up (default: full size)
  --strip-location   leave out every GPS field of EXIF and XMP; the date taken, the camera,
                     the orientation and the colour profile stay
  --grey             write grey pictures
  --max-pixels N     refuse pictures of more than N pixels as too large (default 268435456,
                     2^28); a picture's store is also never more than 4 GiB
  --shard K/N        convert only share K of N of the list; N runs with K = 1..N together
                     convert every file once, chosen by target name
  --shard auto       the share of this task of a Slurm job array, from SLURM_ARRAY_TASK_ID,
                     _MIN, _MAX and _STEP: one share per task, of any base and step
  --redo REPORT      convert again the files of an earlier run's report (- for standard input)
                     whose result is not 1, into the targets it names; with SOURCE_FOLDER or
                     --files-from, also the files of that list the report does not name (a run
                     killed before its report)
  --report FILE      write a CSV report (- for standard output): source, the target written,
                     result, reason
  --quiet            no progress bar and no summary on a terminal
  -h, --help         show this text
  --version          show the version

A target that is one of the listed pictures is never written. Folders that cannot be read are
named on standard error; so is each picture not converted, with its reason.

Exit status: 0 every listed picture converted, 1 some were not or a folder could not be read,
2 bad usage, a folder, list or report to redo that cannot be used, array variables that make no
sense for --shard auto, or a report that would be written over one of the pictures, 130
interrupted (SIGINT): no new file is started, files being written are finished, the report is
written.
)";
}

bool InShard(const std::string& name, int shard, int shards) {
  // With one share, or with shards of 0 or less, every name belongs. Otherwise the share is hash %
  // shards + 1, so shares run from 1 to shards; FNV-1a relies on the uint64_t arithmetic wrapping.
  if (shards <= 1) return true;
  // FNV-1a over the name's bytes: the same share for the same name on every machine.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return static_cast<int>(hash % static_cast<uint64_t>(shards)) + 1 == shard;
}

std::vector<std::string> SplitList(const std::string& bytes, bool nulSeparated) {
  const char separator = nulSeparated ? '\0' : '\n';
  std::vector<std::string> paths;
  size_t start = 0;
  // Looping while start <= size lets the last entry end at the end of bytes without a trailing
  // separator. Example: "a\n\nb\n" gives {"a", "b"}, because the empty entry between separators
  // and the empty tail are dropped. Only the separator is removed, so a "\r" before "\n" stays in
  // the name.
  while (start <= bytes.size()) {
    size_t end = bytes.find(separator, start);
    if (end == std::string::npos) end = bytes.size();
    if (end > start) paths.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

std::string ProgressLine(int done, int total, double seconds) {
  constexpr int kWidth = 30;
  // The product is computed in long long so done * 30 cannot overflow. Example: 120 of 600 fills
  // 120*30/600 = 6 of the 30 cells.
  const int filled = total > 0 ? static_cast<int>(static_cast<long long>(done) * kWidth / total) : 0;
  std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(kWidth - filled), '.') + "] " +
                     std::to_string(done) + "/" + std::to_string(total);
  // The rate and time left appear only once time has passed and a picture is done, so neither
  // divides by zero. Example: 120 in 3.4 s gives 35.3 pictures/s, and 480/35.3 is shown as 14 s
  // left.
  if (seconds > 0 && done > 0) {
    const double rate = done / seconds;
    char text[96];
    std::snprintf(text, sizeof text, "  %.1f pictures/s  %.0f s left", rate, (total - done) / rate);
    line += text;
  }
  return line;
}

std::string CsvReport(const std::vector<RunRow>& rows, const std::vector<RowResult>& results) {
  const std::vector<RowOutcome> outcomes = Outcomes(rows, results);
  // Rows past the end of results, which the run never reached, are reported with this
  // default-constructed RowResult.
  const RowResult notStarted;
  std::string csv = "source,target,result,reason\n";
  for (size_t row = 0; row < rows.size(); ++row) {
    const RowResult& result = row < results.size() ? results[row] : notStarted;
    csv += CsvField(rows[row].source) + "," + CsvField(rows[row].target) + "," +
           std::to_string(result.code) + "," + CsvField(ReasonWords(outcomes[row], result)) + "\n";
  }
  return csv;
}

std::string PrintableName(const std::string& name) {
  std::string shown;
  shown.reserve(name.size());
  // Each escaped byte becomes \x and two lowercase hex digits, so ESC is shown as \x1b.
  const auto escape = [&shown](unsigned char byte) {
    static const char kHex[] = "0123456789abcdef";
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 15];
  };
  for (size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      // The backslash is doubled so that an escape in the output cannot be mistaken for the same
      // text in a name.
      if (byte == '\\') {
        shown += "\\\\";
      } else if (byte == '\n') {
        shown += "\\n";
      } else if (byte == '\t') {
        shown += "\\t";
      } else if (byte == '\r') {
        shown += "\\r";
      } else if (byte < 0x20 || byte == 0x7F) {
        escape(byte);
      } else {
        shown += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // One UTF-8 character, checked whole: its length, its continuation bytes, no overlong form,
    // no surrogate, nothing beyond U+10FFFF.
    const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    bool valid = length > 0 && byte <= 0xF4 && i + static_cast<size_t>(length) <= name.size();
    uint32_t code = valid ? byte & (0x7Fu >> length) : 0;
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + static_cast<size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3Fu);
    }
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80 and outside the
    // surrogates, so it is kept as é. C0 80 decodes to 0, below 0x80, so it is an overlong form
    // and refused.
    valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    // C1 controls (U+0080..U+009F) act on many terminals as their 8-bit escapes do.
    if (!valid || code < 0xA0) {
      // Only the lead byte is escaped and the scan moves on by one byte, so each following byte is
      // judged on its own; C2 85 is shown as \xc2\x85.
      escape(byte);
      ++i;
      continue;
    }
    shown.append(name, i, static_cast<size_t>(length));
    i += static_cast<size_t>(length);
  }
  return shown;
}

}  // namespace batch
