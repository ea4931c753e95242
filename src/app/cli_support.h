#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace zephlora::cli {

// One line on standard output or error. Lines carry names and messages from peers and from disk,
// so control characters are shown escaped: a name cannot retitle, clear or recolour the terminal.
void printLine(const QString& text);
void printError(const QString& text);
// One line of fields separated by tabs, each escaped like a line.
void printFields(const QStringList& fields);
// The UTF-8 of `text` with its control characters escaped.
std::string printable(const QString& text);
// Prints the error and returns the failure status, for `return fail(...)`.
int fail(const QString& text);

// True when standard output is a terminal (progress is then drawn in place).
bool stdoutIsTerminal();

}  // namespace zephlora::cli
