/*
 * Holds the command table that help, completion and argument parsing all read. Each row is a
 * CommandEntry filled by aggregate initialisation, built once and kept for the program's life. The
 * order of the rows is the order in which --help lists the commands. Each row names its handler
 * from cli.h, except `open`, whose handler is null, so run() refuses it. Options are OptionEntry
 * values, and one with an empty value name is a flag. A shared helper builds the --wait option for
 * send, link and peers.
 */
#include "app/cli.h"
#include "app/cli_command.h"

namespace zephlora::cli {

namespace {

// Builds the --wait option: the first argument is its default, as text, and the second fills the
// description. For example, waitOption("3", "them") gives a SECONDS option whose description reads
// "How long to look for them on the network." and whose default is "3", as peers uses. send and
// link pass "10" with "the receiver". The kind is text, so completion offers no fixed values.
OptionEntry waitOption(const char* seconds, const char* what) {
    // These values fill OptionEntry fields in their declared order: name, value name, description,
    // default and kind. Choices and required keep their defaults, so the option is optional.
    return {QStringLiteral("wait"), QStringLiteral("SECONDS"),
            QStringLiteral("How long to look for %1 on the network.").arg(QLatin1String(what)),
            QLatin1String(seconds), ValueKind::text};
}

// Each row's braces fill CommandEntry fields in declared order: name, arguments, summary, options,
// handler, minimum and maximum word counts, argument kind, first words and hidden. Fields left off
// keep their defaults, so receive, code and peers stop at the handler, and with both counts at 0
// they accept no positional words. Option braces likewise run name, value name, description,
// default, kind, choices and required. card's --out is the one required option, and man-page is
// the one hidden row. A maximum of -1, as for send, pair and open, allows any number of words.
std::vector<CommandEntry> makeCommands() {
    // A new command is one row here plus its handler.
    return {
        {QStringLiteral("receive"),
         {},
         QStringLiteral("Receives items from paired devices onto the Shelf until stopped with "
                        "Ctrl-C or SIGTERM. Prints \u201cReady on port N\u201d, how to pair, then "
                        "one line per incoming transfer and arrival."),
         {{QStringLiteral("port"),
           QStringLiteral("N"),
           QStringLiteral("Listen on TCP port N (default: any free port)."),
           {},
           ValueKind::text},
          {QStringLiteral("json"),
           {},
           QStringLiteral("Print one JSON object per event (ready, progress, arrived, failed) "
                          "instead of text."),
           {},
           ValueKind::none}},
         receive},
        {QStringLiteral("send"),
         QStringLiteral("PATH..."),
         QStringLiteral("Sends files or folders to a paired device, one after another, found on "
                        "the local network or at the address given. A snapshot of each item is "
                        "sent; a symbolic link named here is followed. Ctrl-C cancels."),
         {{QStringLiteral("to"),
           QStringLiteral("DEST"),
           QStringLiteral("Where to send: the selected computer (mac means the same), the "
                          "Windows PC or the iPhone."),
           QStringLiteral("computer"),
           ValueKind::choice,
           {QStringLiteral("computer"), QStringLiteral("windows"), QStringLiteral("iphone")}},
          {QStringLiteral("address"),
           QStringLiteral("HOST:PORT"),
           QStringLiteral("Where the receiver listens, instead of looking for it."),
           {},
           ValueKind::text},
          waitOption("10", "the receiver"),
          {QStringLiteral("edge"),
           QStringLiteral("EDGE"),
           QStringLiteral("The screen edge the item is sent towards."),
           QStringLiteral("right"),
           ValueKind::choice,
           {QStringLiteral("left"), QStringLiteral("right"), QStringLiteral("top"),
            QStringLiteral("bottom")}},
          {QStringLiteral("playback"),
           QStringLiteral("POSITION[/paused]"),
           QStringLiteral("Where a video is: seconds (12.5, 1:02:05) or VALUE/TIMESCALE; add "
                          "/paused when it was not playing."),
           {},
           ValueKind::text}},
         send,
         1,
         -1,
         ValueKind::path},
        {QStringLiteral("link"),
         QStringLiteral("URL"),
         QStringLiteral("Sends a link to a YouTube video, with its start time, as \u201cPaste "
                        "YouTube Link\u201d does: the other device opens the video there."),
         {{QStringLiteral("to"),
           QStringLiteral("DEST"),
           QStringLiteral("Where to send: the selected computer (mac means the same) or the "
                          "iPhone."),
           QStringLiteral("computer"),
           ValueKind::choice,
           {QStringLiteral("computer"), QStringLiteral("iphone")}},
          {QStringLiteral("address"),
           QStringLiteral("HOST:PORT"),
           QStringLiteral("Where the receiver listens, instead of looking for it."),
           {},
           ValueKind::text},
          waitOption("10", "the receiver")},
         link,
         1,
         1,
         ValueKind::text},
        {QStringLiteral("open"),
         QStringLiteral("[FILE|URI...]"),
         QStringLiteral("Hands files to one of the tray app's send windows, the iPhone's unless "
                        "told, starting the app when it is not running (`zephlora FILE` does "
                        "the same)."),
         {{QStringLiteral("to"),
           QStringLiteral("DEST"),
           QStringLiteral("Which send window takes the files; it must come first."),
           QStringLiteral("iphone"),
           ValueKind::choice,
           {QStringLiteral("computer"), QStringLiteral("windows"), QStringLiteral("iphone")}}},
         nullptr,
         0,
         -1,
         ValueKind::path},
        {QStringLiteral("card"),
         QStringLiteral("PATH|URL"),
         QStringLiteral("Writes the card JPEG that the send window shows for a file, a folder, a "
                        "video or a video link."),
         {{QStringLiteral("out"),
           QStringLiteral("FILE.jpg"),
           QStringLiteral("Where to write the JPEG."),
           {},
           ValueKind::path,
           {},
           true},
          {QStringLiteral("dark"),
           {},
           QStringLiteral("Draw it in the dark appearance."),
           {},
           ValueKind::none}},
         card,
         1,
         1,
         ValueKind::path},
        {QStringLiteral("code"),
         {},
         QStringLiteral("Prints this computer's pairing code, making the pairing when there is "
                        "none. Anyone with the code can send to this computer: share it only "
                        "with your own devices."),
         {},
         code},
        {QStringLiteral("pair"),
         QStringLiteral("computer NAME CODE | windows CODE"),
         QStringLiteral("Pairs another computer (mac is the same as computer) or the Windows PC "
                        "from the pairing code it shows. The code may hold spaces and line "
                        "breaks."),
         {},
         pair,
         2,
         -1,
         ValueKind::text,
         {QStringLiteral("computer"), QStringLiteral("windows")}},
        {QStringLiteral("peers"),
         {},
         QStringLiteral("Looks for paired devices on the local network, then lists the paired "
                        "computers, most recent first (* marks the selected one), the Windows "
                        "PC and the phone, each Ready or Offline."),
         {waitOption("3", "them")},
         peers},
        {QStringLiteral("select"),
         QStringLiteral("NAME|ID"),
         QStringLiteral("Chooses the paired computer that `send` sends to; an id may be "
                        "shortened to any unique prefix."),
         {},
         select,
         1,
         1,
         ValueKind::text},
        {QStringLiteral("forget"),
         QStringLiteral("[NAME|ID]"),
         QStringLiteral("Forgets a paired computer: the one named, else the selected one."),
         {},
         forget,
         0,
         1,
         ValueKind::text},
        {QStringLiteral("shelf"),
         QStringLiteral("[list | save ID | trash ID]"),
         QStringLiteral("Lists what arrived, saves an item into the save folder (taking it off "
                        "the Shelf), or moves one to the Trash. An id may be shortened to any "
                        "unique prefix."),
         {},
         shelf,
         0,
         2,
         ValueKind::text,
         {QStringLiteral("list"), QStringLiteral("save"), QStringLiteral("trash")}},
        {QStringLiteral("config"),
         QStringLiteral("save-folder [PATH]"),
         QStringLiteral("Shows the save folder, or sets it (it must be a folder you can write "
                        "to, or one that can be made)."),
         {},
         config,
         1,
         2,
         ValueKind::folder,
         {QStringLiteral("save-folder")}},
        {QStringLiteral("completion"),
         QStringLiteral("bash|zsh|fish"),
         QStringLiteral("Prints the completion script for a shell (installed with zephlora; "
                        "for a copy of your own: zephlora completion bash > FILE)."),
         {},
         completion,
         1,
         1,
         ValueKind::choice,
         {QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("fish")}},
        {QStringLiteral("man-page"),
         {},
         QStringLiteral("Prints the manual page in roff."),
         {},
         manPage,
         0,
         0,
         ValueKind::none,
         {},
         true},
    };
}

}  // namespace

// The table is a function-local static, initialised once on the first call and never rebuilt. The
// pointers from findCommand and each Invocation's stored reference to its row rely on the table
// living until the program ends.
const std::vector<CommandEntry>& commands() {
    // Later calls return this same vector without calling makeCommands again, so any change to the
    // table means editing makeCommands.
    static const std::vector<CommandEntry> table = makeCommands();
    return table;
}

}  // namespace zephlora::cli
