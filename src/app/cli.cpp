#include "app/cli.h"

#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <map>

#include "app/cli_support.h"

namespace zephlora::cli {

namespace {

const char* const kOverview =
    "Usage: zephlora COMMAND [OPTIONS]\n"
    "\n"
    "Moves files and folders between your devices on the local network.\n"
    "\n"
    "Commands:\n"
    "  receive [--port N]          Receive items onto the Shelf until stopped (Ctrl-C).\n"
    "  code                        Print this computer's pairing code.\n"
    "  pair computer NAME CODE     Pair another computer from its pairing code (or: pair mac).\n"
    "  pair windows CODE           Pair the Windows PC from its pairing code.\n"
    "  peers                       List the paired computers; * marks the selected one.\n"
    "  select NAME-OR-ID           Choose the computer that `send --to computer` sends to.\n"
    "  forget                      Forget the selected computer.\n"
    "  send PATH [--to computer|windows|iphone] [--address HOST:PORT] [--edge EDGE]\n"
    "       [--playback VALUE/TIMESCALE[/paused]]\n"
    "                              Send a file or folder (a position only with a video).\n"
    "  link URL [--to computer|iphone] [--address HOST:PORT]\n"
    "                              Send a YouTube link, as Paste YouTube Link does.\n"
    "  open [--to computer|windows|iphone] FILE|URI\n"
    "                              Hand a file to the tray app's send window, the iPhone's\n"
    "                              unless told (starting the app when it is not running).\n"
    "  card PATH|URL --out FILE.jpg [--dark]\n"
    "                              Write the card the send window shows for an item.\n"
    "  shelf [list]                List the items on the Shelf.\n"
    "  shelf save ID               Save an item into the save folder and take it off the Shelf.\n"
    "  shelf trash ID              Move an item to the Trash.\n"
    "\n"
    "Run `zephlora COMMAND --help` for the options of a command.\n"
    "Data: $XDG_DATA_HOME/ZEPHLYN (default ~/.local/share/ZEPHLYN); settings: $XDG_CONFIG_HOME.\n";

}  // namespace

namespace {

const std::map<QString, std::function<int(const QStringList&)>>& commands() {
    static const std::map<QString, std::function<int(const QStringList&)>> table = {
        {QStringLiteral("receive"), receive}, {QStringLiteral("send"), send},
        {QStringLiteral("code"), code},       {QStringLiteral("pair"), pair},
        {QStringLiteral("peers"), peers},     {QStringLiteral("select"), select},
        {QStringLiteral("forget"), forget},   {QStringLiteral("shelf"), shelf},
        {QStringLiteral("link"), link},       {QStringLiteral("card"), card},
    };
    return table;
}

}  // namespace

bool isCommand(const QString& word) {
    return commands().contains(word) || word == QStringLiteral("open") ||
           word.startsWith(QLatin1Char('-')) || word == QStringLiteral("help");
}

int run(const QStringList& arguments) {
    if (arguments.isEmpty()) {
        std::fputs(kOverview, stderr);
        return 1;
    }
    const QString& command = arguments.first();
    if (command == QStringLiteral("--help") || command == QStringLiteral("-h") ||
        command == QStringLiteral("help")) {
        std::fputs(kOverview, stdout);
        return 0;
    }
    if (command == QStringLiteral("--version")) {
        printLine(QStringLiteral("zephlora ") + QCoreApplication::applicationVersion());
        return 0;
    }
    const auto found = commands().find(command);
    if (found == commands().end()) {
        return fail(QStringLiteral("Unknown command \u201c") + command +
                    QStringLiteral("\u201d. Run zephlora --help for the list of commands."));
    }
    return found->second(arguments.mid(1));
}

}  // namespace zephlora::cli
