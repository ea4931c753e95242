/*
 * Produces `--help` text: an overview with each visible command's usage and summary, and
 * per-command help with each option. All of it is wrapped by `wrapText` at `kWidth`, with
 * continuation indents matching the prefix written before the first line.
 */
#include "app/cli_help.h"

#include <QCoreApplication>

#include "app/cli_command.h"

namespace zephlora::cli {

namespace {

// Total line width; `wrapText` counts the indent against it.
constexpr int kWidth = 79;

// Gives "  --name VALUE" on one line and the description, indented 6, below it. Choices and a
// default are appended, so choices a and b with default a add " One of: a, b. Default: a.".
QString optionLine(const OptionEntry& option) {
    QString head = QStringLiteral("  --") + option.name;
    if (option.takesValue())
        head += QLatin1Char(' ') + option.valueName;
    QString description = option.description;
    if (option.kind == ValueKind::choice)
        description += QStringLiteral(" One of: ") + option.choices.join(QStringLiteral(", ")) +
                       QLatin1Char('.');
    if (!option.defaultValue.isEmpty())
        description += QStringLiteral(" Default: ") + option.defaultValue + QLatin1Char('.');
    return head + QLatin1Char('\n') + QStringLiteral("      ") + wrapText(description, kWidth, 6) +
           QLatin1Char('\n');
}

}  // namespace

// First pass: words between "[" and "]" are merged into one unbreakable word, with `depth`
// tracking brackets still open; an unclosed "[" absorbs the rest of the text. Second pass: greedy
// filling. A word longer than the width still goes on a line of its own unsplit, because the break
// test needs `column > 0`.
QString wrapText(const QString& text, int width, int indent) {
    QString out;
    int column = 0;
    // An option in brackets stays on one line: "[--address HOST:PORT]".
    QStringList words;
    int depth = 0;
    for (const QString& piece : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (depth > 0)
            words.last() += QLatin1Char(' ') + piece;
        else
            words << piece;
        depth += static_cast<int>(piece.count(QLatin1Char('['))) -
                 static_cast<int>(piece.count(QLatin1Char(']')));
    }
    for (const QString& word : words) {
        // `column` counts from after the indent. At indent 6, column 70, a 5-letter word gives
        // 6+70+1+5 = 82 > 79, so it starts a new line.
        if (column > 0 && indent + column + 1 + word.size() > width) {
            out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = 0;
        } else if (column > 0) {
            out += QLatin1Char(' ');
            ++column;
        }
        out += word;
        column += static_cast<int>(word.size());
    }
    return out;
}

QString overviewHelp() {
    QString text = QStringLiteral(
        "Usage: zephlora COMMAND [ARGUMENTS] [OPTIONS]\n"
        "       zephlora [--help | --version]\n"
        "\n"
        "Moves files and folders between your devices on the local network. Without a\n"
        "command zephlora is the tray application.\n"
        "\n"
        "Commands:\n");
    for (const CommandEntry& entry : commands()) {
        if (entry.hidden)
            continue;
        text += QStringLiteral("  ") + wrapText(entry.usage(), kWidth, 6) + QLatin1Char('\n');
        text += QStringLiteral("      ") + wrapText(entry.summary, kWidth, 6) + QLatin1Char('\n');
    }
    text += QStringLiteral(
        "\n"
        "Options:\n"
        "  -h, --help     Show this help; after a command, that command's options.\n"
        "  --version      Print the version.\n"
        "\n"
        "Data: $XDG_DATA_HOME/ZEPHLYN (default ~/.local/share/ZEPHLYN); settings:\n"
        "$XDG_CONFIG_HOME/zephlora. See also man zephlora.\n");
    return text;
}

QString commandHelp(const CommandEntry& entry) {
    // Indent 7 lines continuation lines up under the text after "Usage: ".
    QString text = QStringLiteral("Usage: ") + wrapText(entry.usage(), kWidth, 7) +
                   QStringLiteral("\n\n") + wrapText(entry.summary, kWidth, 0) +
                   QStringLiteral("\n\nOptions:\n");
    for (const OptionEntry& option : entry.options)
        text += optionLine(option);
    text += QStringLiteral("  -h, --help\n      Show this help.\n");
    return text;
}

}  // namespace zephlora::cli
