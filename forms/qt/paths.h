// Paths cross between Qt's text and the byte strings of script/ in the system's file-name
// encoding, so that any name on disk arrives unchanged.
#pragma once

#include <QFile>
#include <QString>
#include <string>

inline std::string ToPath(const QString& text) { return QFile::encodeName(text).toStdString(); }

inline QString FromPath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}
