/*
 * Prints generated documents on standard output: `completion` picks the bash, zsh or fish script
 * by its first argument, and `manPage` prints the roff manual page. Both encode as UTF-8 and write
 * with `fputs`, which adds no newline.
 */
#include <cstdio>

#include "app/cli.h"
#include "app/cli_command.h"
#include "app/cli_help.h"
#include "app/cli_support.h"

namespace zephlora::cli {

int completion(const Invocation& invocation) {
    const QString shell = invocation.arguments().first();
    QString script;
    if (shell == QStringLiteral("bash"))
        script = bashCompletion();
    else if (shell == QStringLiteral("zsh"))
        script = zshCompletion();
    else if (shell == QStringLiteral("fish"))
        script = fishCompletion();
    else
        return fail(QStringLiteral("zephlora completion takes bash, zsh or fish."));
    std::fputs(script.toUtf8().constData(), stdout);
    return 0;
}

int manPage(const Invocation&) {
    std::fputs(cli::manPage().toUtf8().constData(), stdout);
    return 0;
}

}  // namespace zephlora::cli
