#pragma once
// Writing a target file whole or not at all.
//
// The bytes go into a new file in the target's own folder: a file without a name where the file
// system and the process allow it, else a hidden one created exclusively. Only when every byte
// is written does that file take the target's name: a nameless file is linked straight to it
// when nothing stands there yet, so no other name ever shows; otherwise the file gets a hidden
// name and is renamed over the target. So the target name always holds either what it held
// before or the whole new file, whatever fails and even when the process is killed.
//
// A kill between the hidden name and the rename leaves the hidden file behind. Its name says
// whose it is, ".zephlora-H-B-P-N.tmp": H the machine (a hash of its host name and machine id),
// B the second the machine booted (the real-time clock less the time since boot, which needs no
// /proc), P the process id and N a count of the process's own. The process holds a lock (flock)
// on the file for as long as it works on it: from before it has a name when it starts nameless,
// from right after its creation otherwise. RemoveDeadTemporaries takes such files away.
#include <cstdio>
#include <string>

#include "platform/file_times.h"

namespace platform {

class TargetFile {
 public:
  TargetFile() = default;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  ~TargetFile() { Abandon(); }

  // Starts the new file for path. It gets the mode a newly created file gets (the umask applies),
  // or the mode of the regular file it will replace. False when the folder cannot take a new
  // file, or when something other than a regular file or a symbolic link stands at path: a
  // folder, a device or a pipe is never replaced.
  bool Open(const char* path);

  // As Open, except that a device, a pipe or a socket at path, or a descriptor of the process
  // reached through /proc or /dev/fd (/dev/stdout), is written into as it is, appending as a
  // shell's ">>" would, and never replaced. Opening a pipe waits for its reader.
  bool OpenOrWriteInto(const char* path);

  // The stream to write the file through; null when not open.
  FILE* Stream() const { return stream_; }

  // After Open: the modification time the file takes once every byte is written and before it
  // gets the target's name, so that the target never shows another time. Not for a file written
  // into.
  void SetModificationTime(const FileTime& time);

  // Writes out what the stream still holds and gives the file the target's name. True when the
  // target now holds every byte written; on false the target is as it was. Closes either way.
  bool Commit();
  // After a Commit that gave true: whether the file took the time SetModificationTime asked
  // for (true when none was asked). A file system that refuses the time leaves the file its
  // own; the file is committed all the same.
  bool ModificationTimeSet() const { return timeSet_; }

  // Takes the new file away, leaving the target as it was. Safe to call at any time. What was
  // already written into a device or a pipe stays written.
  void Abandon();

 private:
  bool Fail();
  int CreateHidden();  // a new hidden file's descriptor (hidden_ set), or -1
  bool Link(const std::string& name);
  bool NameNameless();
  bool CopyIntoHidden();
  void ApplyTime();

  FILE* stream_ = nullptr;
  int folder_ = -1;         // the target's folder, held so that the rename lands beside the file
  int file_ = -1;           // a second descriptor of the new file: keeps its lock, names it
  bool nameless_ = false;   // the new file has no name yet
  bool writeInto_ = false;  // written into what stands at the path, not replacing it
  std::string name_;        // the target's name in its folder
  std::string hidden_;      // the new file's hidden name while it has one
  bool hasTime_ = false;    // a modification time was asked for
  FileTime time_;
  bool timeSet_ = true;
};

// Removes from folder the hidden temporaries that processes of this machine left behind and
// that nobody works on: no process holds its lock, and its process is gone, having run in
// another boot (the boot seconds more than a minute apart: the clocks behind them drift and get
// set) or having an id that no process has now. The lock answers for a live owner whatever its
// name says, on file systems that share locks; the name answers where locks are not kept, and
// for the moment between a hidden file's creation and its lock, when its process still runs.
// A temporary whose process id a running process has taken stays until that process ends; one of
// another machine sharing the folder stays, since its processes cannot be seen from here. Needs
// no /proc. Returns how many were removed.
int RemoveDeadTemporaries(const char* folder);

}  // namespace platform
