/*
 * Reads desktop-entry style key files with GLib and expands Exec lines in the two ways the tests
 * compare. Each key-file helper loads the file again through Load, reads one thing and frees it,
 * so calls share no state and may come in any order. Both Exec expanders end in Split, GLib's
 * shell-style parser. The desktop form splits first and then swaps whole %F and %U words, while
 * the Nemo form puts quoted paths into the text first and splits afterwards. The content-type
 * helpers ask GIO using the file name alone.
 */
#include "support/desktop_entries.h"

#include <gio/gio.h>

namespace testsupport {

namespace {

// A key file loaded from path; null when it cannot be read.
GKeyFile* Load(const std::string& path) {
  GKeyFile* file = g_key_file_new();
  // Every language, not only the one of this process.
  if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr)) {
    g_key_file_free(file);
    return nullptr;
  }
  return file;
}

// Words of a command line under shell quoting rules; empty when GLib refuses the line, for example
// on an unbalanced quote.
std::vector<std::string> Split(const std::string& line) {
  gint count = 0;
  gchar** words = nullptr;
  std::vector<std::string> split;
  if (!g_shell_parse_argv(line.c_str(), &count, &words, nullptr)) return split;
  for (gint i = 0; i < count; ++i) split.emplace_back(words[i]);
  g_strfreev(words);
  return split;
}

}  // namespace

std::optional<std::vector<std::string>> KeyFileGroups(const std::string& path) {
  GKeyFile* file = Load(path);
  if (file == nullptr) return std::nullopt;
  std::vector<std::string> groups;
  gchar** names = g_key_file_get_groups(file, nullptr);
  // GLib returns the groups in file order, in a null-terminated array owned by the caller.
  for (gchar** name = names; *name != nullptr; ++name) groups.emplace_back(*name);
  g_strfreev(names);
  g_key_file_free(file);
  return groups;
}

std::optional<std::string> KeyFileString(const std::string& path, const std::string& group,
                                         const std::string& key, const std::string& locale) {
  GKeyFile* file = Load(path);
  if (file == nullptr) return std::nullopt;
  std::optional<std::string> value;
  // An empty locale reads the plain key; any other reads the translated key through GLib's locale
  // lookup.
  gchar* read = locale.empty()
                    ? g_key_file_get_string(file, group.c_str(), key.c_str(), nullptr)
                    : g_key_file_get_locale_string(file, group.c_str(), key.c_str(),
                                                   locale.c_str(), nullptr);
  // A missing key or group gives null here, which leaves value as nullopt.
  if (read != nullptr) value = read;
  g_free(read);
  g_key_file_free(file);
  return value;
}

std::vector<std::string> KeyFileList(const std::string& path, const std::string& group,
                                     const std::string& key) {
  std::vector<std::string> list;
  GKeyFile* file = Load(path);
  if (file == nullptr) return list;
  gchar** values = g_key_file_get_string_list(file, group.c_str(), key.c_str(), nullptr, nullptr);
  // A missing key gives a null array, so the loop checks values before dereferencing; an
  // unreadable file and a missing key both return an empty list.
  for (gchar** value = values; values != nullptr && *value != nullptr; ++value) {
    list.emplace_back(*value);
  }
  g_strfreev(values);
  g_key_file_free(file);
  return list;
}

std::vector<std::string> ExpandDesktopExec(const std::string& exec,
                                           const std::vector<std::string>& paths) {
  std::vector<std::string> command;
  for (const std::string& word : Split(exec)) {
    // Only words that are exactly "%F" or "%U" expand; "--file=%F" or other field codes pass
    // through unchanged.
    if (word == "%F") {
      command.insert(command.end(), paths.begin(), paths.end());
    } else if (word == "%U") {
      for (const std::string& path : paths) {
        // Paths GLib cannot turn into a URI are left out of the command rather than failing it.
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri != nullptr) command.emplace_back(uri);
        g_free(uri);
      }
    } else {
      command.push_back(word);
    }
  }
  return command;
}

std::vector<std::string> ExpandNemoExec(const std::string& exec,
                                        const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) {
    if (!list.empty()) list += ' ';
    list += '"';
    for (char c : path) {
      if (c == '"' || c == '\\') list += '\\';
      list += c;
    }
    list += '"';
  }
  std::string line = exec;
  // %F is replaced anywhere, even inside a word, and each search resumes after the inserted text,
  // so a path containing %F is not expanded again.
  for (size_t at = line.find("%F"); at != std::string::npos; at = line.find("%F", at + list.size())) {
    line.replace(at, 2, list);
  }
  return Split(line);
}

std::string ContentTypeOfName(const std::string& name) {
  // Guesses from the name only (no data is passed), so the result depends on the extension; a null
  // result becomes "".
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
  std::string guessed = type != nullptr ? type : "";
  g_free(type);
  return guessed;
}

bool ContentTypeIsA(const std::string& type, const std::string& supertype) {
  return g_content_type_is_a(type.c_str(), supertype.c_str());
}

}  // namespace testsupport
