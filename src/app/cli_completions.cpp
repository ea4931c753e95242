/*
 * Builds bash, zsh and fish completion scripts as text from the command table that `commands()`
 * returns, so completion follows whatever the table declares. The bash and zsh scripts share one
 * generated body, `shellBody`, which is shaped by a `ShellWords` triple of shell snippets and by
 * the names each shell uses for the word array and cursor index. The body works in order: find the
 * command word, then complete an option's value, then option names, then positional arguments.
 * Each stage is made of `case` arms generated per command or per option. Fish gets its own script
 * of one `complete` rule per line.
 */
#include "app/cli_command.h"
#include "app/cli_help.h"

namespace zephlora::cli {

namespace {

// Names of the non-hidden commands, in table order; these are offered when no command word has
// been typed yet.
QStringList visibleNames() {
    QStringList names;
    for (const CommandEntry& entry : commands()) {
        if (!entry.hidden)
            names << entry.name;
    }
    return names;
}

// Each option as "--name", followed by "--help", which is offered for every command; options "to"
// and "port" give "--to --port --help".
QStringList optionNames(const CommandEntry& entry) {
    QStringList names;
    for (const OptionEntry& option : entry.options)
        names << QStringLiteral("--") + option.name;
    return names << QStringLiteral("--help");
}

// The first sentence, for one-line descriptions.
QString firstSentence(const QString& text) {
    // Cuts after the first ". " and keeps the period, so "Sends files. Then waits." gives "Sends
    // files."; text without ". ", including a lone sentence ending in a period, comes back whole.
    const qsizetype end = text.indexOf(QStringLiteral(". "));
    return end < 0 ? text : text.left(end + 1);
}

// Closes the quote, adds an escaped quote and reopens it for each embedded apostrophe, so don't
// becomes 'don'\''t', which the shell reads back as the original text.
QString singleQuoted(QString text) {
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}

// The shell-neutral part of the bash and zsh functions: `command` and `prev` are set, and
// `n` counts the arguments before the word being completed. Each case arm is one line.
struct ShellWords {
    QString words;  // "compgen -W" in bash, "compadd --" in zsh
    // Shell command that completes file names for the current word; used as a whole case-arm body.
    QString files;
    // Same as `files`, limited to folders.
    QString folders;
};

// One arm per option that takes a value, in every command, matched against "$command $prev" so it
// fires when the previous word is that option. Choices are filled into the `words` template's %1,
// and free text gets ":", the shell no-op. Each arm ends in `return`, so a value position never
// falls through to option names or arguments. An option "opt" of command "cmd" with choices a and
// b gives `"cmd --opt") compgen/compadd of "a b"; return ;;`.
QString valueArms(const ShellWords& shell) {
    QString arms;
    for (const CommandEntry& entry : commands()) {
        for (const OptionEntry& option : entry.options) {
            if (!option.takesValue())
                continue;
            arms += QStringLiteral("        \"%1 --%2\") ").arg(entry.name, option.name);
            switch (option.kind) {
                case ValueKind::choice:
                    arms += shell.words.arg(option.choices.join(QLatin1Char(' ')));
                    break;
                case ValueKind::path:
                    arms += shell.files;
                    break;
                case ValueKind::folder:
                    arms += shell.folders;
                    break;
                case ValueKind::text:
                case ValueKind::none:
                    arms += QLatin1Char(':');  // free text: nothing to offer
                    break;
            }
            arms += QStringLiteral("; return ;;\n");
        }
    }
    return arms;
}

// Alternatives joined with "|", used by the counting loop in `shellBody` to step over an option's
// value word. With no value-taking options it returns the quoted empty pattern, which never
// matches because the tested string always contains a space.
QString takesValueArms() {
    QStringList pairs;
    for (const CommandEntry& entry : commands()) {
        for (const OptionEntry& option : entry.options) {
            if (option.takesValue())
                pairs << QStringLiteral("\"%1 --%2\"").arg(entry.name, option.name);
        }
    }
    return pairs.isEmpty() ? QStringLiteral("\"\"") : pairs.join(QLatin1Char('|'));
}

// Arms nested inside `case $command`, which explains the deeper indent; they offer a command's
// option names when the current word starts with "-".
QString optionArms(const ShellWords& shell) {
    QString arms;
    for (const CommandEntry& entry : commands()) {
        if (!entry.hidden)
            arms +=
                QStringLiteral("            %1) %2 ;;\n")
                    .arg(entry.name, shell.words.arg(optionNames(entry).join(QLatin1Char(' '))));
    }
    return arms;
}

// Arms for positional arguments, keyed on the count `n` of positionals already typed. A command
// with `firstWords` gets them at `n == 0` and, if its argument is a path or folder, file or folder
// completion after that. A command with neither `firstWords` nor a path or folder argument gets no
// arm, so nothing is offered.
QString argumentArms(const ShellWords& shell) {
    QString arms;
    for (const CommandEntry& entry : commands()) {
        if (entry.hidden)
            continue;
        QString rest;
        switch (entry.argumentKind) {
            case ValueKind::path:
                rest = shell.files;
                break;
            case ValueKind::folder:
                rest = shell.folders;
                break;
            default:
                break;
        }
        if (!entry.firstWords.isEmpty()) {
            const QString first = shell.words.arg(entry.firstWords.join(QLatin1Char(' ')));
            // With firstWords "x y" and a path argument, this emits `cmd) if [[ $n -eq 0 ]]; then
            // <words x y>; else <files>; fi ;;`; without an argument kind the `else` part is left
            // out.
            arms +=
                QStringLiteral("        %1) if [[ $n -eq 0 ]]; then %2; %3fi ;;\n")
                    .arg(entry.name, first,
                         rest.isEmpty() ? QString()
                                        : QStringLiteral("else ") + rest + QStringLiteral("; "));
        } else if (!rest.isEmpty()) {
            arms += QStringLiteral("        %1) %2 ;;\n").arg(entry.name, rest);
        }
    }
    return arms;
}

// `first` is the index of the first word after the program name and `cword` is the shell's
// variable holding the cursor's word index, spliced in as text. The search for the command stops
// before the cursor, so a command word still being typed is completed as a name. `i` is left at
// the command's index, and counting starts after it. The multi-argument `arg` substitutes in one
// pass, so "%" in substituted text is not re-expanded.
QString shellBody(const ShellWords& shell, const QString& first, const QString& cword) {
    return QStringLiteral(
               "    local command= i j n=0\n"
               "    for ((i = %2; i < %3; i++)); do\n"
               "        case ${words[i]} in -*) ;; *) command=${words[i]}; break ;; esac\n"
               "    done\n"
               "    local cur=${words[%3]} prev=${words[%3 - 1]}\n"
               "    if [[ -z $command ]]; then\n"
               "        %1; return\n"
               "    fi\n"
               "    case \"$command $prev\" in\n")
               .arg(shell.words.arg(visibleNames().join(QLatin1Char(' ')) +
                                    QStringLiteral(" --help --version")),
                    first, cword) +
           valueArms(shell) +
           QStringLiteral(
               "    esac\n"
               "    if [[ $cur == -* ]]; then\n"
               "        case $command in\n") +
           optionArms(shell) +
           QStringLiteral(
               "        esac\n"
               "        return\n"
               "    fi\n"
               "    for ((j = i + 1; j < %1; j++)); do\n"
               "        case \"$command ${words[j]}\" in\n"
               "            %2) ((j++)) ;;\n"
               "            *\" -\"*) ;;\n"
               "            *) ((n++)) ;;\n"
               "        esac\n"
               "    done\n"
               "    case $command in\n")
               .arg(cword, takesValueArms()) +
           argumentArms(shell) + QStringLiteral("    esac\n");
}

}  // namespace

// Bash snippets: `compgen` filters the words by `$cur` itself. `compopt -o filenames` makes bash
// quote names and add slashes, and its error output is discarded. `COMP_WORDS` is copied into
// `words` so the shared body can use zsh's array name, and index 1 follows the program name at
// index 0.
QString bashCompletion() {
    const ShellWords shell{QStringLiteral("COMPREPLY=($(compgen -W \"%1\" -- \"$cur\"))"),
                           QStringLiteral("compopt -o filenames 2>/dev/null; "
                                          "COMPREPLY=($(compgen -f -- \"$cur\"))"),
                           QStringLiteral("compopt -o filenames 2>/dev/null; "
                                          "COMPREPLY=($(compgen -d -- \"$cur\"))")};
    return QStringLiteral(
               "# bash completion for zephlora (generated by: zephlora completion bash)\n"
               "_zephlora() {\n"
               "    local words=(\"${COMP_WORDS[@]}\")\n"
               "    COMPREPLY=()\n") +
           shellBody(shell, QStringLiteral("1"), QStringLiteral("COMP_CWORD")) +
           QStringLiteral("}\ncomplete -F _zephlora zephlora\n");
}

// Zsh's `compadd` does its own filtering against the current word, so no `$cur` is passed. The
// `words` array is 1-based with the program name at 1, hence a first index of 2 and `CURRENT` as
// the cursor. The trailer runs the function when the file is loaded as `_zephlora` through
// `#compdef`, and otherwise registers it with `compdef`.
QString zshCompletion() {
    const ShellWords shell{QStringLiteral("compadd -- %1"), QStringLiteral("_files"),
                           QStringLiteral("_files -/")};
    return QStringLiteral(
               "#compdef zephlora\n"
               "# zsh completion for zephlora (generated by: zephlora completion zsh)\n"
               "_zephlora() {\n") +
           shellBody(shell, QStringLiteral("2"), QStringLiteral("CURRENT")) +
           QStringLiteral(
               "}\n"
               "if [[ ${funcstack[1]} == _zephlora ]]; then\n"
               "    _zephlora \"$@\"\n"
               "else\n"
               "    compdef _zephlora zephlora\n"
               "fi\n");
}

QString fishCompletion() {
    // `-f` turns off file completion for every rule, so files are offered only where a rule adds
    // `-F`.
    QString script = QStringLiteral(
        "# fish completion for zephlora (generated by: zephlora completion fish)\n"
        "complete -c zephlora -f\n"
        "complete -c zephlora -n __fish_use_subcommand -s h -l help -d 'Show the help'\n"
        "complete -c zephlora -n __fish_use_subcommand -l version -d 'Print the version'\n");
    for (const CommandEntry& entry : commands()) {
        if (entry.hidden)
            continue;
        // Condition shared by this command's rules: true once the command word has been typed.
        const QString in =
            QStringLiteral("complete -c zephlora -n '__fish_seen_subcommand_from %1'")
                .arg(entry.name);
        script += QStringLiteral("complete -c zephlora -n __fish_use_subcommand -a %1 -d %2\n")
                      .arg(entry.name, singleQuoted(firstSentence(entry.summary)));
        script += in + QStringLiteral(" -s h -l help -d 'Show this help'\n");
        for (const OptionEntry& option : entry.options) {
            script += in + QStringLiteral(" -l ") + option.name;
            // `-x` makes the option require an argument without file names, and for choices `-a`
            // supplies the candidates.
            if (option.kind == ValueKind::choice)
                script +=
                    QStringLiteral(" -x -a ") + singleQuoted(option.choices.join(QLatin1Char(' ')));
            else if (option.takesValue())
                script += QStringLiteral(" -x");
            script += QStringLiteral(" -d ") + singleQuoted(firstSentence(option.description)) +
                      QLatin1Char('\n');
        }
        // The first words are offered only until one of them has been typed.
        if (!entry.firstWords.isEmpty()) {
            const QString words = entry.firstWords.join(QLatin1Char(' '));
            script += QStringLiteral(
                          "complete -c zephlora -n '__fish_seen_subcommand_from %1; "
                          "and not __fish_seen_subcommand_from %2' -a %3\n")
                          .arg(entry.name, words, singleQuoted(words));
        }
        if (entry.argumentKind == ValueKind::path)
            script += in + QStringLiteral(" -F\n");
        // Directories are offered only after one of the command's first words is present.
        if (entry.argumentKind == ValueKind::folder)
            script += QStringLiteral(
                          "complete -c zephlora -n '__fish_seen_subcommand_from %1; "
                          "and __fish_seen_subcommand_from %2' -a "
                          "'(__fish_complete_directories)'\n")
                          .arg(entry.name, entry.firstWords.join(QLatin1Char(' ')));
    }
    return script;
}

}  // namespace zephlora::cli
