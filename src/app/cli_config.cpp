/*
 * Runs `config save-folder [FOLDER]`. Without a folder it prints the receiver's current save
 * folder. With one, it makes the path absolute and normalized, checks it with `saveFolderProblem`,
 * and stores it through a `Receiver` built with `startImmediately` off.
 */
#include <filesystem>

#include "app/cli.h"
#include "app/cli_command.h"
#include "app/cli_support.h"
#include "app/save_folder.h"
#include "receiver/receiver.h"

namespace zephlora::cli {

int config(const Invocation& invocation) {
    const QStringList words = invocation.arguments();
    if (words.first() != QStringLiteral("save-folder"))
        return fail(QStringLiteral("Usage: ") + invocation.entry().usage());
    Receiver receiver(Receiver::Options{.port = 0, .startImmediately = false});
    if (words.size() == 1) {
        printLine(receiver.folder());
        return 0;
    }
    const std::filesystem::path folder =
        std::filesystem::absolute(words[1].toStdString()).lexically_normal();
    QString text = QString::fromStdString(folder.string());
    // `lexically_normal` keeps a trailing separator, so "/tmp/x/" would stay as written; this
    // gives "/tmp/x". The size check keeps the root "/".
    if (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    if (const auto problem = saveFolderProblem(folder, true)) {
        return fail(QStringLiteral("Can\u2019t use ") + text +
                    QStringLiteral(" as the save folder: ") + *problem + QLatin1Char('.'));
    }
    receiver.setSaveFolder(text);
    printLine(QStringLiteral("Items will be saved to ") + text + QLatin1Char('.'));
    return 0;
}

}  // namespace zephlora::cli
