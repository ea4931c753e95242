#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>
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

// A parser for one command: its usage line, what it does, and its options. Handles --help.
class CommandParser {
public:
    CommandParser(QString usage, QString summary);
    QCommandLineParser& options() { return parser_; }
    // nullopt when the command should go on; otherwise the status to return (help shown: 0,
    // bad arguments: 1).
    std::optional<int> parse(const QStringList& arguments, int minPositional, int maxPositional);
    QStringList positional() const { return parser_.positionalArguments(); }
    QString help() const;

private:
    QString usage_;
    QString summary_;
    QCommandLineParser parser_;
    QCommandLineOption helpOption_;
};

// True when standard output is a terminal (progress is then drawn in place).
bool stdoutIsTerminal();

}  // namespace zephlora::cli
