/*
 * Builds usage text from the rows of the command table and finds a row by its exact name. It also
 * turns a row into a QCommandLineParser, against which an Invocation checks the help flag,
 * required options and the count of positional words.
 */
#include "app/cli_command.h"

#include <cstdio>

#include "app/cli_help.h"
#include "app/cli_support.h"

namespace zephlora::cli {

// For example, the option "to" with choices computer, windows and iphone gives "[--to
// computer|windows|iphone]", and the flag "dark" gives "[--dark]".
QString OptionEntry::usage() const {
    QString text = QStringLiteral("--") + name;
    if (takesValue()) {
        text += QLatin1Char(' ') +
                (kind == ValueKind::choice ? choices.join(QLatin1Char('|')) : valueName);
    }
    return required ? text : QLatin1Char('[') + text + QLatin1Char(']');
}

// For example, the card row gives "zephlora card PATH|URL --out FILE.jpg [--dark]".
QString CommandEntry::usage() const {
    QString text = QStringLiteral("zephlora ") + name;
    if (!arguments.isEmpty())
        text += QLatin1Char(' ') + arguments;
    for (const OptionEntry& option : options)
        text += QLatin1Char(' ') + option.usage();
    return text;
}

// The pointer refers into the static vector from commands(), so it stays valid after this call.
const CommandEntry* findCommand(const QString& name) {
    for (const CommandEntry& entry : commands()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

Invocation::Invocation(const CommandEntry& entry) : entry_(entry) {
    // Reads "-wait 5" like "--wait 5" instead of as the single letters w, a, i and t.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    for (const OptionEntry& option : entry.options) {
        QCommandLineOption parsed(option.name);
        if (option.takesValue()) {
            parsed.setValueName(option.valueName);
            // Without a default, value() of an unset option gives an empty string.
            if (!option.defaultValue.isEmpty())
                parsed.setDefaultValue(option.defaultValue);
        }
        parser_.addOption(parsed);
    }
}

std::optional<int> Invocation::parse(const QStringList& arguments) {
    // QCommandLineParser expects the program name first.
    if (!parser_.parse(QStringList{QStringLiteral("zephlora")} + arguments)) {
        printError(parser_.errorText());
        printError(QStringLiteral("Usage: ") + entry_.usage());
        return 1;
    }
    // Help is checked before required options, so "zephlora card --help" works without --out.
    if (parser_.isSet(QStringLiteral("help"))) {
        std::fputs(commandHelp(entry_).toUtf8().constData(), stdout);
        return 0;
    }
    for (const OptionEntry& option : entry_.options) {
        if (option.required && !parser_.isSet(option.name)) {
            printError(option.usage() + QStringLiteral(" is required."));
            return 1;
        }
    }
    const auto count = parser_.positionalArguments().size();
    // A maxArguments of -1 lifts the upper bound. For example, send has a minimum of 1, so
    // "zephlora send" alone prints the usage and returns 1.
    if (count < entry_.minArguments || (entry_.maxArguments >= 0 && count > entry_.maxArguments)) {
        printError(QStringLiteral("Usage: ") + entry_.usage());
        return 1;
    }
    return std::nullopt;
}

}  // namespace zephlora::cli
