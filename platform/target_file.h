#pragma once
// Writing a target file whole or not at all.
//
// The bytes go into a new file in the target's own folder: a file without a name where the file
// system allows, else a hidden one created exclusively. Only when every byte is written does
// that file take the target's name, by rename, so the target name always holds either what it
// held before or the whole new file, whatever fails and even when the process is killed.
#include <cstdio>
#include <string>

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

  // The stream to write the file through; null when not open.
  FILE* Stream() const { return stream_; }

  // Writes out what the stream still holds and renames the file over the target. True when the
  // target now holds every byte written; on false the target is as it was. Closes either way.
  bool Commit();

  // Takes the new file away, leaving the target as it was. Safe to call at any time.
  void Abandon();

 private:
  bool Fail();
  int CreateHidden();  // the new file's descriptor, or -1
  bool LinkHidden();

  FILE* stream_ = nullptr;
  int folder_ = -1;     // the target's folder, held so that the rename lands beside the file
  int nameless_ = -1;   // a second descriptor of a nameless file, to give it a name at the end
  std::string name_;    // the target's name in its folder
  std::string hidden_;  // the new file's hidden name while it has one
};

}  // namespace platform
