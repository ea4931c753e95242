#include "app/cli_support.h"

#include <unistd.h>

#include <cstdio>

#include "protocol/names.h"

namespace zephlora::cli {

namespace {

void writeLine(std::FILE* stream, const std::string& line) {
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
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

CommandParser::CommandParser(QString usage, QString summary)
    : usage_(std::move(usage)),
      summary_(std::move(summary)),
      helpOption_(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                  QStringLiteral("Show this help.")) {
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.addOption(helpOption_);
}

QString CommandParser::help() const {
    QString text = QStringLiteral("Usage: ") + usage_ + QStringLiteral("\n\n") + summary_ +
                   QStringLiteral("\n");
    const QString generated = parser_.helpText();
    const qsizetype options = generated.indexOf(QStringLiteral("Options:"));
    if (options >= 0)
        text += QStringLiteral("\n") + generated.mid(options).trimmed() + QStringLiteral("\n");
    return text;
}

std::optional<int> CommandParser::parse(const QStringList& arguments, int minPositional,
                                        int maxPositional) {
    // QCommandLineParser expects the program name first.
    QStringList withProgram = arguments;
    withProgram.prepend(QStringLiteral("zephlora"));
    if (!parser_.parse(withProgram)) {
        printError(parser_.errorText());
        printError(QStringLiteral("Usage: ") + usage_);
        return 1;
    }
    if (parser_.isSet(helpOption_)) {
        std::fputs(help().toUtf8().constData(), stdout);
        return 0;
    }
    const auto count = parser_.positionalArguments().size();
    if (count < minPositional || count > maxPositional) {
        printError(QStringLiteral("Usage: ") + usage_);
        return 1;
    }
    return std::nullopt;
}

bool stdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace zephlora::cli
