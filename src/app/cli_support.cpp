/*
 * Writes single lines to standard output or error with control characters escaped, and tells
 * whether standard output is a terminal.
 */
#include "app/cli_support.h"

#include <unistd.h>

#include <cstdio>

#include "protocol/names.h"

namespace zephlora::cli {

namespace {

void writeLine(std::FILE* stream, const std::string& line) {
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    // Flushed at once so lines on both streams keep their order and reach a pipe without delay.
    std::fflush(stream);
}

}  // namespace

void printLine(const QString& text) {
    writeLine(stdout, printable(text));
}

void printError(const QString& text) {
    writeLine(stderr, printable(text));
}

void printFields(const QStringList& fields) {
    std::string line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line.push_back('\t');
        line += printable(fields[i]);
    }
    writeLine(stdout, line);
}

std::string printable(const QString& text) {
    return escapeControlCharacters(text.toStdString());
}

int fail(const QString& text) {
    printError(text);
    return 1;
}

bool stdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace zephlora::cli
