#include "app/cli_support.h"

#include <unistd.h>

#include <cstdio>

#include "protocol/names.h"

namespace zephlora::cli {

void printLine(const QString& text) {
    std::fputs(printable(text).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printError(const QString& text) {
    std::fputs(printable(text).c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void printFields(const QStringList& fields) {
    std::string line;
    for (const QString& field : fields) {
        if (!line.empty())
            line.push_back('\t');
        line += printable(field);
    }
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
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
