/*
 * Writes the manual page in roff: a `.TH` header with the application version, a synopsis line per
 * visible command, a description, and a `.TP` entry for each command with its options indented in
 * an `.RS` block. The page ends with fixed sections. Text from the command table goes through
 * `roff()`, while the fixed text carries its escapes already written in.
 */
#include <QCoreApplication>

#include "app/cli_command.h"
#include "app/cli_help.h"

namespace zephlora::cli {

namespace {

// Text that roff shows as written: backslashes and hyphens escaped, no line read as a request.
QString roff(QString text) {
    // Backslashes must be escaped first; otherwise the backslashes added for hyphens below would
    // be turned into `\e` too.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    // `\-` is roff's minus sign, the form man pages use for option dashes.
    text.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    // Curly apostrophes become plain ones, and curly double quotes become roff's named glyphs.
    text.replace(QChar(0x2019), QLatin1Char('\''));
    text.replace(QChar(0x201c), QStringLiteral("\\(lq"));
    text.replace(QChar(0x201d), QStringLiteral("\\(rq"));
    // roff reads a line beginning with "." or "'" as a request; the zero-width `\&` in front
    // prevents that.
    if (text.startsWith(QLatin1Char('.')) || text.startsWith(QLatin1Char('\'')))
        text.prepend(QStringLiteral("\\&"));
    return text;
}

}  // namespace

QString manPage() {
    // `.TH` fields: title, section 1, an empty date, the source "zephlora VERSION" and the manual
    // name.
    QString page = QStringLiteral(".TH ZEPHLORA 1 \"\" \"zephlora %1\" \"User Commands\"\n")
                       .arg(QCoreApplication::applicationVersion());
    page += QStringLiteral(
        ".SH NAME\n"
        "zephlora \\- move files and folders between your devices on the local network\n"
        ".SH SYNOPSIS\n"
        ".B zephlora\n"
        ".br\n");
    for (const CommandEntry& entry : commands()) {
        if (!entry.hidden)
            page += QStringLiteral(".B \"") + roff(entry.usage()) + QStringLiteral("\"\n.br\n");
    }
    page += QStringLiteral(
        ".B zephlora \\-\\-help\n"
        ".br\n"
        ".B zephlora \\-\\-version\n"
        ".SH DESCRIPTION\n"
        "zephlora sends files, folders, videos and video links between the phone app, the "
        "Windows companion application and other computers running zephlora on the same "
        "network. Without a command it is the tray application; with one it works without a "
        "window. Devices find each other by mDNS (service type _zephlyn._tcp) unless an "
        "address is given.\n"
        ".SH COMMANDS\n");
    for (const CommandEntry& entry : commands()) {
        if (entry.hidden)
            continue;
        // `.TP` makes the next line the tag and the text after it the indented body.
        page += QStringLiteral(".TP\n.B \"") + roff(entry.usage()) + QStringLiteral("\"\n") +
                roff(entry.summary) + QLatin1Char('\n');
        if (entry.options.empty())
            continue;
        page += QStringLiteral(".RS\n");
        for (const OptionEntry& option : entry.options) {
            if (option.takesValue()) {
                // `.BI` alternates fonts: "--name " in bold, then the value name in italics; the
                // trailing space inside the first argument separates them.
                page += QStringLiteral(".TP\n.BI \"\\-\\-") + roff(option.name) +
                        QStringLiteral(" \" \"") + roff(option.valueName) + QLatin1Char('"');
            } else {
                page += QStringLiteral(".TP\n.B \\-\\-") + roff(option.name);
            }
            QString description = option.description;
            // Appends choices and the default the same way `optionLine` does for `--help`, so both
            // read alike.
            if (option.kind == ValueKind::choice)
                description += QStringLiteral(" One of: ") +
                               option.choices.join(QStringLiteral(", ")) + QLatin1Char('.');
            if (!option.defaultValue.isEmpty())
                description +=
                    QStringLiteral(" Default: ") + option.defaultValue + QLatin1Char('.');
            page += QLatin1Char('\n') + roff(description) + QLatin1Char('\n');
        }
        page += QStringLiteral(".RE\n");
    }
    page += QStringLiteral(
        ".SH OPTIONS\n"
        ".TP\n.B \\-h, \\-\\-help\n"
        "Show the commands; after a command, that command's options.\n"
        ".TP\n.B \\-\\-version\n"
        "Print the version.\n"
        ".SH EXIT STATUS\n"
        "0 on success, 1 with the reason on standard error otherwise.\n"
        ".SH ENVIRONMENT\n"
        ".TP\n.B XDG_DATA_HOME\n"
        "Where the pairing, the paired peers and the Shelf are kept (ZEPHLYN inside it; "
        "default ~/.local/share).\n"
        ".TP\n.B XDG_CONFIG_HOME\n"
        "Where the settings are kept (zephlora/zephlora.conf inside it; default ~/.config).\n"
        ".TP\n.B ZEPHLORA_DNSSD\n"
        "daemon or embedded: which mDNS stack to use (default: avahi\\-daemon when it answers).\n"
        ".SH FIREWALL\n"
        "Let in mDNS (UDP port 5353) and the receiver's TCP port, which is chosen at each "
        "start unless fixed with \\fBzephlora receive \\-\\-port\\fR \\fIN\\fR. Where mDNS "
        "cannot pass, send with \\fB\\-\\-address\\fR \\fIHOST:PORT\\fR.\n"
        ".SH SECURITY\n"
        "The pairing code printed by \\fBzephlora code\\fR lets anyone who has it send to this "
        "computer.\n");
    return page;
}

}  // namespace zephlora::cli
