/*
 * Dispatches a command line. With no words, it prints the overview help on standard error and
 * returns 1. A help word prints the same help on standard output and returns 0. Any other first
 * word must name a row of the command table; that row's Invocation parses the remaining words
 * before the row's handler runs.
 */
#include "app/cli.h"

#include <QCoreApplication>

#include <cstdio>

#include "app/cli_command.h"
#include "app/cli_help.h"
#include "app/cli_support.h"

namespace zephlora::cli {

bool isCommand(const QString& word) {
    // Any word starting with a dash counts, so such a word is never taken for a file to open.
    return findCommand(word) != nullptr || word.startsWith(QLatin1Char('-')) ||
           word == QStringLiteral("help");
}

int run(const QStringList& arguments) {
    if (arguments.isEmpty()) {
        std::fputs(overviewHelp().toUtf8().constData(), stderr);
        return 1;
    }
    const QString& command = arguments.first();
    if (command == QStringLiteral("--help") || command == QStringLiteral("-h") ||
        command == QStringLiteral("help")) {
        std::fputs(overviewHelp().toUtf8().constData(), stdout);
        return 0;
    }
    if (command == QStringLiteral("--version")) {
        printLine(QStringLiteral("zephlora ") + QCoreApplication::applicationVersion());
        return 0;
    }
    const CommandEntry* entry = findCommand(command);
    if (entry == nullptr) {
        return fail(QStringLiteral("Unknown command \u201c") + command +
                    QStringLiteral("\u201d. Run zephlora --help for the list of commands."));
    }
    Invocation invocation(*entry);
    // arguments.mid(1) drops the command name, so the parser sees only the words after it.
    if (auto status = invocation.parse(arguments.mid(1)))
        return *status;
    // The `open` row is the only one in the table whose handler is null.
    if (entry->run == nullptr) {
        // Only a call from elsewhere than the program's entry gets here.
        return fail(QStringLiteral("zephlora ") + command +
                    QStringLiteral(" runs as the program's own command line only."));
    }
    return entry->run(invocation);
}

}  // namespace zephlora::cli
