#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// Reading and writing the freedesktop desktop entry files that stand in for the registrations of
// an application (URL handler, login item).
namespace varrow::platform::desktopentry {

// A value with the string escapes of desktop entry files: backslash, line feed, tab and carriage
// return, so that a value can never start a line of its own.
QString escapedValue(const QString& text);
QString unescapedValue(const QString& text);

// One Exec argument, always quoted, so that spaces and shell characters in a path stay part of it
// and "%" is never read as a field code. The result still needs escapedValue().
QString quotedExecArgument(const QString& argument);

// The keys and unescaped values of the "[Desktop Entry]" group; the first of repeated keys wins.
QHash<QString, QString> mainGroup(const QByteArray& contents);

// The file's bytes, read without following a symbolic link; absent when it is missing, not a
// regular file, larger than `maximumSize` or unreadable.
std::optional<QByteArray> readFile(const QString& path, qint64 maximumSize = 65536);

} // namespace varrow::platform::desktopentry
