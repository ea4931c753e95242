#pragma once

#include <QString>

namespace zephlora::cli {

void printLine(const QString& text);
void printError(const QString& text);
// Prints the error and returns the failure status, for `return fail(...)`.
int fail(const QString& text);

// True when standard output is a terminal (progress is then drawn in place).
bool stdoutIsTerminal();

// Text from a peer or the disk made safe to print on one terminal line: control characters
// (C0, DEL, C1), bidirectional overrides and the backslash become visible escapes.
QString escapedForTerminal(const QString& text);

}  // namespace zephlora::cli
