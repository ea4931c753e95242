// The help, the manual page and the completions against the command table they come from,
// run through the real shells and groff.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <fstream>

#include "app/cli_command.h"
#include "app/cli_help.h"
#include "support/scratch.h"

namespace zephlora::cli {
namespace {

using ::testing::UnorderedElementsAreArray;

// Status -1 with empty output marks a program that did not finish in time.
struct ProgramRun {
    int status = -1;
    QString out;
    QString err;
};

ProgramRun runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // Allows 30 seconds per run; a hang returns the default ProgramRun instead of blocking the
    // suite.
    if (!process.waitForFinished(30000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

bool have(const QString& program) {
    // sh's command -v exits 0 only when the program is found, which lets the tests below skip when
    // groff, fish or zsh is absent.
    return QProcess::execute(QStringLiteral("sh"),
                             {QStringLiteral("-c"), QStringLiteral("command -v ") + program +
                                                        QStringLiteral(" >/dev/null")}) == 0;
}

std::filesystem::path writeFile(const std::filesystem::path& path, const QString& text) {
    // The stream is a temporary, so it is flushed and closed before the path is returned and
    // another program reads the file.
    std::ofstream(path) << text.toStdString();
    return path;
}

// The options a command's --help lists, as "--name".
QStringList optionsInHelp(const CommandEntry& entry) {
    QStringList names;
    // Matches lines indented by exactly two spaces, optionally followed by "-h, ". Example: "  -h,
    // --help" gives --help and "  --to <os>" gives --to, while text indented deeper does not
    // match. MultilineOption makes ^ match at every line.
    static const QRegularExpression option(QStringLiteral("^  (?:-h, )?(--[a-z-]+)"),
                                           QRegularExpression::MultilineOption);
    auto it = option.globalMatch(commandHelp(entry));
    while (it.hasNext())
        names << it.next().captured(1);
    return names;
}

// Converts to std::string so that the gmock matchers and their failure messages work on plain
// strings.
std::vector<std::string> sorted(QStringList list) {
    list.sort();
    std::vector<std::string> out;
    for (const QString& item : list)
        out.push_back(item.toStdString());
    return out;
}

class CliDocuments : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps references to argc and argv, so they and the application are
        // static and outlive every test in the run.
        static int argc = 1;
        static char name[] = "zephlora_app_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }

    // What bash completes for `line` (the word under the cursor is the last one).
    QStringList bash(const QString& line) {
        const auto script = writeFile(temp_.path() / "zephlora.bash", bashCompletion());
        // Example: "zephlora send --" becomes COMP_WORDS=('zephlora' 'send' '--' ) with
        // COMP_CWORD=2. A trailing space leaves an empty last word, so completion starts a new
        // word.
        QStringList words = line.split(QLatin1Char(' '));
        QString array;
        for (const QString& word : words)
            array += QLatin1Char('\'') + word + QStringLiteral("' ");
        // The script is sourced and its _zephlora function called directly; each COMPREPLY entry
        // is then printed on its own line.
        const ProgramRun run =
            runProgram(QStringLiteral("bash"),
                       {QStringLiteral("-c"),
                        QStringLiteral("source '%1'; COMP_WORDS=(%2); COMP_CWORD=%3; _zephlora; "
                                       "printf '%s\\n' \"${COMPREPLY[@]}\"")
                            .arg(QString::fromStdString(script.string()), array)
                            .arg(words.size() - 1)});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        return run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    test_support::TempDir temp_;
};

TEST_F(CliDocuments, BashCompletesWhatTheHelpLists) {
    QStringList names;
    for (const CommandEntry& entry : commands()) {
        // Hidden commands are left out of help and completion alike, so they are skipped here.
        if (entry.hidden)
            continue;
        names << entry.name;
        // The usage must appear in the overview exactly as wrapText lays it out with these
        // arguments.
        EXPECT_THAT(overviewHelp().toStdString(),
                    ::testing::HasSubstr(wrapText(entry.usage(), 79, 6).toStdString()));
        EXPECT_THAT(sorted(bash(QStringLiteral("zephlora ") + entry.name + QStringLiteral(" --"))),
                    UnorderedElementsAreArray(sorted(optionsInHelp(entry))))
            << entry.name.toStdString();
        for (const OptionEntry& option : entry.options) {
            if (option.kind != ValueKind::choice)
                continue;
            // "x" fills the argument position, so completion runs on the word after the option and
            // must offer exactly that option's choices.
            EXPECT_THAT(
                sorted(bash(QStringLiteral("zephlora %1 x --%2 ").arg(entry.name, option.name))),
                UnorderedElementsAreArray(sorted(option.choices)))
                << entry.name.toStdString() << " --" << option.name.toStdString();
        }
        // Commands with fixed first words must offer exactly those as their first argument.
        if (!entry.firstWords.isEmpty()) {
            EXPECT_THAT(
                sorted(bash(QStringLiteral("zephlora ") + entry.name + QStringLiteral(" "))),
                UnorderedElementsAreArray(sorted(entry.firstWords)));
        }
    }
    // At the top level, only the visible commands plus --help and --version are offered.
    EXPECT_THAT(sorted(bash(QStringLiteral("zephlora "))),
                UnorderedElementsAreArray(sorted(names + QStringList{"--help", "--version"})));
    // The prefix "se" must narrow the offer to exactly these two commands.
    EXPECT_THAT(sorted(bash(QStringLiteral("zephlora se"))),
                UnorderedElementsAreArray(sorted({"send", "select"})));
}

TEST_F(CliDocuments, BashCompletesPathsWhereTheyBelong) {
    // A file and a folder both start with "holi", so file completion offers two names and folder
    // completion one.
    std::ofstream(temp_.path() / "holiday.mov").close();
    std::filesystem::create_directory(temp_.path() / "holidays");
    const QString base = QString::fromStdString((temp_.path() / "holi").string());
    // Files after send, also after an option with its value; only folders for the save folder.
    EXPECT_EQ(bash(QStringLiteral("zephlora send ") + base).size(), 2);
    EXPECT_EQ(bash(QStringLiteral("zephlora send --to windows ") + base).size(), 2);
    EXPECT_EQ(bash(QStringLiteral("zephlora config save-folder ") + base),
              QStringList{base + QStringLiteral("days")});
    // The value after --address gets no path completion at all.
    EXPECT_TRUE(bash(QStringLiteral("zephlora send --address ") + base).isEmpty());
}

TEST_F(CliDocuments, EveryOptionInTheTableParses) {
    for (const CommandEntry& entry : commands()) {
        QStringList arguments;
        // Supplies the minimum number of arguments, using the first fixed first word when there is
        // one; a negative minimum counts as zero. Hidden commands are included here.
        for (int i = 0; i < std::max(entry.minArguments, 0); ++i)
            arguments << (entry.firstWords.isEmpty() ? QStringLiteral("x") : entry.firstWords[0]);
        for (const OptionEntry& option : entry.options) {
            arguments << QStringLiteral("--") + option.name;
            if (option.takesValue())
                arguments << (option.choices.isEmpty() ? QStringLiteral("1") : option.choices[0]);
        }
        Invocation invocation(entry);
        // nullopt means no parse error; afterwards every option must be recorded as set.
        EXPECT_EQ(invocation.parse(arguments), std::nullopt) << entry.name.toStdString();
        for (const OptionEntry& option : entry.options)
            EXPECT_TRUE(invocation.isSet(option.name)) << option.name.toStdString();
    }
}

TEST_F(CliDocuments, ManualPageRendersWithoutWarnings) {
    if (!have(QStringLiteral("groff")))
        GTEST_SKIP() << "groff is not installed";
    const auto page = writeFile(temp_.path() / "zephlora.1", manPage());
    // -ww turns on all groff warnings, which go to standard error, and -rLL sets a line length of
    // 100 ens. col -b removes the overstrikes used for bold and underline.
    const ProgramRun run =
        runProgram(QStringLiteral("sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -rLL=100n '%1' | col -b")
                        .arg(QString::fromStdString(page.string()))});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    QString text = run.out;
    // Collapsing whitespace lets usage lines that groff wrapped or justified still match as one
    // string.
    text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    text.replace(QChar(0x2010), QLatin1Char('-'));  // groff's hyphen
    // groff's minus sign, turned back into an ASCII hyphen so that option names compare as typed.
    text.replace(QChar(0x2212), QLatin1Char('-'));
    for (const CommandEntry& entry : commands()) {
        if (entry.hidden)
            continue;
        EXPECT_TRUE(text.contains(entry.usage())) << entry.usage().toStdString();
        for (const OptionEntry& option : entry.options)
            EXPECT_TRUE(text.contains(QStringLiteral("--") + option.name))
                << option.name.toStdString();
    }
}

TEST_F(CliDocuments, FishCompletesWhatTheHelpLists) {
    if (!have(QStringLiteral("fish")))
        GTEST_SKIP() << "fish is not installed";
    const auto script = writeFile(temp_.path() / "zephlora.fish", fishCompletion());
    for (const CommandEntry& entry : commands()) {
        if (entry.hidden)
            continue;
        const ProgramRun run =
            runProgram(QStringLiteral("fish"),
                       {QStringLiteral("--no-config"), QStringLiteral("-c"),
                        QStringLiteral("source '%1'; complete -C 'zephlora %2 --'")
                            .arg(QString::fromStdString(script.string()), entry.name)});
        // ASSERT ends this test at the first failing fish run.
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        QStringList offered;
        for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            offered << line.section(QLatin1Char('\t'), 0, 0);
        EXPECT_THAT(sorted(offered), UnorderedElementsAreArray(sorted(optionsInHelp(entry))))
            << entry.name.toStdString();
    }
}

TEST_F(CliDocuments, ZshScriptIsValid) {
    if (!have(QStringLiteral("zsh")))
        GTEST_SKIP() << "zsh is not installed";
    const auto script = writeFile(temp_.path() / "_zephlora", zshCompletion());
    // zsh -n parses the script without running it, so only its syntax is checked.
    const ProgramRun run = runProgram(
        QStringLiteral("zsh"), {QStringLiteral("-n"), QString::fromStdString(script.string())});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
}

}  // namespace
}  // namespace zephlora::cli
