#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zephlora::cli {

// What a value stands for, so that shell completion can offer the right things.
enum class ValueKind { none, text, path, folder, choice };

struct OptionEntry {
    QString name;       // without the leading "--"
    QString valueName;  // empty for a flag
    QString description;
    QString defaultValue;  // empty: none
    ValueKind kind = ValueKind::none;
    QStringList choices{};  // the values offered for ValueKind::choice
    bool required = false;

    bool takesValue() const { return !valueName.isEmpty(); }
    // "[--to computer|windows|iphone]"; a required one without the brackets
    QString usage() const;
};

class Invocation;

// One row of the command table: everything `--help`, the manual page and the shell
// completions say about a command comes from here, and the parser is built from it too.
struct CommandEntry {
    QString name;
    QString arguments;  // the words after the name, as shown: "PATH...", "[NAME|ID]"
    QString summary;
    std::vector<OptionEntry> options;
    // None for `open`, which the program's entry hands to the tray application before any
    // command runs.
    int (*run)(const Invocation&) = nullptr;
    int minArguments = 0;
    int maxArguments = 0;  // -1: any number
    ValueKind argumentKind = ValueKind::none;
    QStringList firstWords{};  // what the first argument may be (pair, shelf, config)
    bool hidden = false;       // build helpers, left out of help and completion

    QString usage() const;  // "zephlora send PATH... [--to ...] ..."
};

// Every command, in the order `--help` lists them.
const std::vector<CommandEntry>& commands();
const CommandEntry* findCommand(const QString& name);

// A command's arguments parsed against its row.
class Invocation {
public:
    explicit Invocation(const CommandEntry& entry);
    // nullopt when the command should run; otherwise the status to return (help: 0, bad
    // arguments: 1, with the usage on standard error).
    std::optional<int> parse(const QStringList& arguments);

    const CommandEntry& entry() const { return entry_; }
    bool isSet(const QString& option) const { return parser_.isSet(option); }
    QString value(const QString& option) const { return parser_.value(option); }
    QStringList arguments() const { return parser_.positionalArguments(); }

private:
    const CommandEntry& entry_;
    QCommandLineParser parser_;
};

}  // namespace zephlora::cli
