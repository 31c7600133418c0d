#pragma once
// The program's texts (UTF-8 byte strings) to the toolkit's and back.
#include <QString>
#include <string>

namespace platform {

inline QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string S(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace platform
