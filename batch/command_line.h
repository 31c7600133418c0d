#pragma once
// What the headless command zephlora-convert decides, without the process around it: its
// options, the share of a list a shard converts, the list read from a file, the progress line
// and the CSV report.
#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_run.h"

namespace batch {

struct CommandOptions {
  std::string source;     // the folder to scan; empty with a list
  std::string target;     // the folder the JPEG files go to
  std::string filesFrom;  // the list's file, "-" for standard input; empty for a scan
  bool nulSeparated = false;
  // --jobs sets workers, --quality, --grey and --skip-converted theirs; the rest as the panel.
  RunSettings settings;
  int shard = 1;  // this run converts share shard of shards
  int shards = 1;
  bool shardAuto = false;  // --shard auto: the share follows from the job array's variables
  bool list = false;       // --list: print the pictures this run would convert, and end
  bool parents = false;    // --parents: make the target folder and the folders above it
  // --keep-folders: targets keep their sources' folders below the source folder (with a list,
  // below the deepest folder that holds every listed file), made as needed.
  bool keepFolders = false;
  std::string redo;        // --redo: an earlier run's report, "-" for standard input
  std::string report;  // the CSV report's file, "-" for standard output; empty for none
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Reads the arguments that follow the program's name. False with a one-line message in *error
// when they cannot be used.
bool ParseCommandLine(const std::vector<std::string>& args, CommandOptions* options,
                      std::string* error);

// The command's --help text.
std::string UsageText();

// Whether a row whose target file is named name belongs to share shard of shards. Decided by
// the name alone, the same on every machine, so shards that share a file system convert every
// file once and rows of one target always fall in one share.
bool InShard(const std::string& name, int shard, int shards);

// The paths of a list: one per line (or NUL-separated); empty entries are passed over.
std::vector<std::string> SplitList(const std::string& bytes, bool nulSeparated);

// The progress bar, e.g. "[#######.......]  120/600  35.2 pictures/s  14 s left".
std::string ProgressLine(int done, int total, double seconds);

// One line of CSV per row after a header: source, target, result code (the engine's) and the
// reason's words. Rows never started have the result code NotStartedResult. Names are kept byte
// for byte, quoted where they hold a separator, a quote or a control character.
std::string CsvReport(const std::vector<RunRow>& rows, const std::vector<RowResult>& results);

// A name as it may be shown on a terminal: control characters (C0, DEL and C1), bytes that are
// not UTF-8 and the backslash are written as escapes (\n, \t, \x1b, \\), so that no file name
// can move the cursor, recolour or retitle the terminal. Everything else is left as it is.
std::string PrintableName(const std::string& name);

}  // namespace batch
