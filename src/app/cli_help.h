#pragma once

#include <QString>

namespace zephlora::cli {

struct CommandEntry;

// Everything below is generated from the command table, so that `--help`, the manual page and
// the completions never disagree with what the parser accepts.
QString overviewHelp();
QString commandHelp(const CommandEntry& entry);
QString manPage();
QString bashCompletion();
QString zshCompletion();
QString fishCompletion();

// `text` wrapped at `width` columns, every line after the first indented by `indent`.
QString wrapText(const QString& text, int width, int indent);

}  // namespace zephlora::cli
