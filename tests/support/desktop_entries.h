#pragma once
// Desktop entries, service menus and Nemo actions read as the desktop reads them: GLib's key
// files (which Nemo and GIO use), its shell-like splitting of command lines, and the content
// types it guesses from file names.
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The file's groups, or nothing when GLib cannot read it as a key file.
std::optional<std::vector<std::string>> KeyFileGroups(const std::string& path);
// A value as written (locale "" ) or for a locale ("zh_CN" gives Name[zh_CN]); nothing when the
// key is missing.
std::optional<std::string> KeyFileString(const std::string& path, const std::string& group,
                                         const std::string& key, const std::string& locale = "");
// A ";"-separated list.
std::vector<std::string> KeyFileList(const std::string& path, const std::string& group,
                                     const std::string& key);

// The command a launcher of desktop entries runs for an Exec line and some files, as the
// freedesktop.org desktop entries have it (GIO, KIO): the line split into words, then a word "%F"
// replaced by the paths, each a word of its own, and "%U" by their file:// URIs. Empty when the
// line cannot be split.
std::vector<std::string> ExpandDesktopExec(const std::string& exec,
                                           const std::vector<std::string>& paths);
// The command Nemo runs for an action's Exec line: "%F" replaced by the paths joined by spaces,
// each in double quotes (Quote=double), then the line split into words.
std::vector<std::string> ExpandNemoExec(const std::string& exec,
                                        const std::vector<std::string>& paths);

// The content type the desktop gives a file of this name, and whether a type is, or is an alias
// or a kind of, another.
std::string ContentTypeOfName(const std::string& name);
bool ContentTypeIsA(const std::string& type, const std::string& supertype);

}  // namespace testsupport
