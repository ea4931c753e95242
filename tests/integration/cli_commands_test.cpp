// The command line's own conveniences against real processes: several items in one send,
// links, short ids, escaped names, forgetting by name, the save folder, receive's events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <fstream>

#include "integration/zephlora_process.h"
#include "support/file_bytes.h"
#include "support/scratch.h"

namespace zephlora::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using test_support::readAll;

// Each test gets a receiving home, a sending home and a files folder, all under one scratch
// directory; only tests that call startAndPair have a running receiver.
class CliCommands : public ::testing::Test {
protected:
    void SetUp() override {
        receiving_.emplace(root_ / "receiving");
        sending_.emplace(root_ / "sending");
        files_ = root_ / "files";
        fs::create_directories(files_);
    }
    // Only a receiver started through startAndPair is stopped here; processes a test starts itself
    // must be stopped by that test.
    void TearDown() override {
        if (receiver_)
            stopWith(*receiver_->process, SIGTERM);
    }

    // Starts a receiver for the receiving home and pairs the sending home with its code under the
    // name Studio; it aborts only this helper, not the test, on failure, so callers follow it with
    // assertions that depend on receiver_.
    void startAndPair() {
        receiver_ = startReceiver(*receiving_);
        ASSERT_TRUE(receiver_);
        const Outcome paired = sending_->run({"pair", "computer", "Studio", receiver_->code});
        ASSERT_EQ(paired.exitCode, 0) << paired.err.toStdString();
    }
    QString path(const fs::path& p) const { return QString::fromStdString(p.string()); }
    // Needs receiver_ set, so call startAndPair first; the appended --address sends every item to
    // that receiver's address.
    Outcome send(const QStringList& arguments) {
        return sending_->run(QStringList{"send"} + arguments +
                             QStringList{"--address", receiver_->address()});
    }
    // A failed listing records a test failure but still returns whatever lines were printed; blank
    // lines are dropped, so an empty shelf gives an empty list.
    QStringList shelfLines() {
        const Outcome listed = receiving_->run({"shelf", "list"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
        return listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Declared first, removed last: after every process that works in it has stopped.
    const test_support::TempDir scratch_{"zephlora-cmd"};
    // Initialised from scratch_, so it must stay declared after it: members are initialised in
    // declaration order.
    const fs::path root_ = scratch_.path();
    std::optional<Home> receiving_;
    std::optional<Home> sending_;
    fs::path files_;
    std::optional<RunningReceiver> receiver_;
};

// Five items in one send: two regular files, a link to a regular file, a link to nothing, and a
// folder that holds a link.
TEST_F(CliCommands, SeveralItemsGoOneAfterAnotherAndEachIsReported) {
    startAndPair();
    std::ofstream(files_ / "a.txt") << "first";
    std::ofstream(files_ / "target.txt") << "through the link";
    fs::create_symlink(files_ / "target.txt", files_ / "link.txt");
    fs::create_symlink(files_ / "missing", files_ / "dangling");
    fs::create_directories(files_ / "Project" / "src");
    std::ofstream(files_ / "Project" / "src" / "main.cpp") << "int main() {}";
    // A link inside the folder makes the whole Project folder refused, though main.cpp beside it
    // is a regular file.
    fs::create_symlink("/etc/hostname", files_ / "Project" / "src" / "z-link");
    std::ofstream(files_ / "c.txt") << "last";

    const Outcome sent =
        send({path(files_ / "a.txt"), path(files_ / "link.txt"), path(files_ / "dangling"),
              path(files_ / "Project"), path(files_ / "c.txt")});
    // Two of the five items fail, so the command exits 1 while the other three are still received
    // and reported.
    EXPECT_EQ(sent.exitCode, 1);
    for (const char* received :
         {"Received a.txt on Studio.", "Received link.txt on Studio.", "Received c.txt on Studio."})
        EXPECT_THAT(sent.out.toStdString(), HasSubstr(received));
    const QStringList errors = sent.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly one error line per refused item: the dangling link and the Project folder, each
    // prefixed with its name.
    ASSERT_EQ(errors.size(), 2) << sent.err.toStdString();
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("dangling: ") + path(files_ / "dangling") +
                                     QStringLiteral(": the symbolic link leads nowhere")))
        << errors[0].toStdString();
    EXPECT_EQ(errors[1].toStdString(),
              "Project: Pick a regular file or a folder containing regular files. Symbolic links "
              "and special files can\u2019t be sent. Project/src/z-link cannot be sent: it is a "
              "symbolic link.");

    // c.txt is the last item on the command line, so its arrival line is awaited before the shelf
    // is counted.
    ASSERT_TRUE(waitForLine(*receiver_->process, "On Shelf: c.txt"));
    const QStringList shelf = shelfLines();
    // Three items: a.txt, link.txt and c.txt; nothing of Project arrived.
    EXPECT_EQ(shelf.size(), 3) << shelf.join('\n').toStdString();
    // The link arrives as what it points to, under the name it was given.
    bool foundLink = false;
    for (const auto& item : fs::directory_iterator(receiving_->shelf())) {
        if (fs::exists(item.path() / "payload" / "link.txt")) {
            foundLink = true;
            EXPECT_FALSE(fs::is_symlink(item.path() / "payload" / "link.txt"));
            EXPECT_EQ(readAll(item.path() / "payload" / "link.txt"), "through the link");
        }
    }
    EXPECT_TRUE(foundLink);
    // Even the refused items leave no snapshot behind in the sender's temp folder.
    EXPECT_TRUE(fs::is_empty(sending_->temp())) << "every snapshot is removed";
}

TEST_F(CliCommands, ShortIdsAndEscapedNamesOnTheShelf) {
    startAndPair();
    // The name holds a tab, an escape character and a newline, each of which could break or colour
    // a tab-separated listing.
    const std::string name = "tab\there\x1b[31mred\nline.txt";
    std::ofstream(files_ / name) << "odd";
    std::ofstream(files_ / "plain.txt") << "plain";
    ASSERT_EQ(send({path(files_ / name), path(files_ / "plain.txt")}).exitCode, 0);
    ASSERT_TRUE(waitForLine(*receiver_->process, "On Shelf: plain.txt"));

    const QStringList lines = shelfLines();
    ASSERT_EQ(lines.size(), 2);
    QString oddId;
    QString plainId;
    for (const QString& line : lines) {
        // Four fields: the tab in the name is escaped, not a separator.
        EXPECT_FALSE(line.contains(QChar(0x1b))) << line.toStdString();
        EXPECT_EQ(line.count(QLatin1Char('\t')), 3) << line.toStdString();
        const QString id = line.section(QLatin1Char('\t'), 0, 0);
        EXPECT_GE(id.size(), 8);
        // Ids are listed in a shortened form between 8 and 35 characters long.
        EXPECT_LT(id.size(), 36);
        // In the listing the tab, escape and newline appear as the escapes \x09, \x1B and \x0A.
        if (line.contains(QStringLiteral("tab\\x09here\\x1B[31mred\\x0Aline.txt")))
            oddId = id;
        if (line.contains(QStringLiteral("plain.txt")))
            plainId = id;
    }
    ASSERT_FALSE(oddId.isEmpty()) << lines.join('\n').toStdString();
    ASSERT_FALSE(plainId.isEmpty());

    // An id that matches nothing exits 1 and points to the shelf listing.
    const Outcome none = receiving_->run({"shelf", "trash", "GGGG"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err.trimmed().toStdString(),
              "Nothing on the Shelf has the id GGGG. See zephlora shelf list.");
    // A prefix in lower case and without the rest of the id is enough.
    const Outcome saved = receiving_->run({"shelf", "save", plainId.left(6).toLower()});
    ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    const fs::path copy = receiving_->root() / "Downloads" / "zephlora" / "plain.txt";
    EXPECT_EQ(saved.out.trimmed().toStdString(), "Saved to " + copy.string());
    EXPECT_EQ(readAll(copy), "plain");
    // Saving moves the item off the shelf: only the odd-named item is left.
    EXPECT_EQ(shelfLines().size(), 1);
}

// Without any setting, the save folder is Downloads/zephlora under the home's root.
TEST_F(CliCommands, SaveFolderIsShownSetAndChecked) {
    const Outcome shown = receiving_->run({"config", "save-folder"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.out.trimmed().toStdString(),
              (receiving_->root() / "Downloads" / "zephlora").string());

    const fs::path chosen = root_ / "Saved Items" / "inner";
    // The trailing slash is given on purpose: it is dropped in the reply and in the stored
    // setting, and both missing levels are created.
    const Outcome set = receiving_->run({"config", "save-folder", path(chosen) + "/"});
    EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_EQ(set.out.trimmed().toStdString(), "Items will be saved to " + chosen.string() + ".");
    EXPECT_TRUE(fs::is_directory(chosen));
    EXPECT_EQ(receiving_->run({"config", "save-folder"}).out.trimmed().toStdString(),
              chosen.string());

    std::ofstream(root_ / "a-file") << "x";
    // A regular file is refused as the save folder, exiting 1.
    const Outcome refused = receiving_->run({"config", "save-folder", path(root_ / "a-file")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err.trimmed().toStdString(), "Can\u2019t use " + (root_ / "a-file").string() +
                                                       " as the save folder: it is not a folder.");
    EXPECT_EQ(receiving_->run({"config", "save-folder"}).out.trimmed().toStdString(),
              chosen.string())
        << "a refused folder changes nothing";

    // A folder that went bad later is named as the problem when saving.
    startAndPair();
    std::ofstream(files_ / "x.txt") << "x";
    ASSERT_EQ(send({path(files_ / "x.txt")}).exitCode, 0);
    ASSERT_TRUE(waitForLine(*receiver_->process, "On Shelf: x.txt"));
    // The parent of the chosen folder is replaced by a regular file, so the stored save folder can
    // no longer exist.
    fs::remove_all(root_ / "Saved Items");
    std::ofstream(root_ / "Saved Items") << "now a file";
    // The id is the first tab-separated field of the only shelf line.
    const QString id = shelfLines().first().section(QLatin1Char('\t'), 0, 0);
    const Outcome save = receiving_->run({"shelf", "save", id});
    EXPECT_EQ(save.exitCode, 1);
    // The error names the chosen folder and then the ancestor path that is not a folder, followed
    // by how to choose another.
    EXPECT_EQ(save.err.trimmed().toStdString(),
              "Can\u2019t save into " + chosen.string() + ": " + (root_ / "Saved Items").string() +
                  " is not a folder. Choose another folder with `zephlora config save-folder "
                  "PATH`.");
}

// No receiver runs here; pairing only needs the codes printed by each home's code command.
TEST_F(CliCommands, PairingCodesAsPastedAndForgettingByName) {
    const Home studio(root_ / "studio");
    const Home desk(root_ / "desk");
    const QString studioCode = studio.run({"code"}).out.trimmed();
    const QString deskCode = desk.run({"code"}).out.trimmed();
    // Wrapped by a mail program, pasted with surrounding blanks, or unquoted in pieces.
    const QString wrapped = QStringLiteral("  ") + studioCode.left(20) + QStringLiteral("\n") +
                            studioCode.mid(20) + QStringLiteral(" \r\n");
    // The studio code split after its 20th character by a newline, with blanks before and a space
    // and CRLF after, must still parse.
    EXPECT_EQ(sending_->run({"pair", "computer", "Studio", wrapped}).exitCode, 0);
    // The desk code split after its 15th character into two arguments must also parse.
    const Outcome pieces =
        sending_->run({"pair", "mac", "Desk", deskCode.left(15), deskCode.mid(15)});
    EXPECT_EQ(pieces.exitCode, 0) << pieces.err.toStdString();
    // The most recently paired computer becomes the one selected for sending.
    EXPECT_EQ(pieces.out.trimmed().toStdString(), "Paired Desk. It is selected for sending.");

    const Outcome forgotStudio = sending_->run({"forget", "Studio"});
    EXPECT_EQ(forgotStudio.exitCode, 0) << forgotStudio.err.toStdString();
    EXPECT_EQ(forgotStudio.out.trimmed().toStdString(), "Forgot Studio.");
    // With a wait of 0 the listing returns at once; Desk stays selected, shown by the asterisk,
    // and is offline because no receiver runs for it.
    const QString listed = sending_->run({"peers", "--wait", "0"}).out;
    EXPECT_THAT(listed.toStdString(), HasSubstr("* Desk \u00b7 Offline"));
    EXPECT_THAT(listed.toStdString(), Not(HasSubstr("Studio")));

    // Forgetting a name that is no longer paired exits 1.
    const Outcome unknown = sending_->run({"forget", "Studio"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err.trimmed().toStdString(),
              "No paired computer is called that. See zephlora peers.");
    // Without a name, forget removes the selected computer, here Desk.
    EXPECT_EQ(sending_->run({"forget"}).out.trimmed().toStdString(), "Forgot Desk.");
    // With nothing selected, forget without a name fails and asks for a name.
    const Outcome nothing = sending_->run({"forget"});
    EXPECT_EQ(nothing.exitCode, 1);
    EXPECT_EQ(nothing.err.trimmed().toStdString(),
              "No computer is selected. Name the one to forget: zephlora forget NAME (see "
              "zephlora peers).");
}

// Playback is given as hours:minutes:seconds with a fraction: 1:02:05.5 is 3600 + 120 + 5.5 =
// 3725.5 seconds, and at timescale 600 that is 2,235,300, the value expected in the receipt.
TEST_F(CliCommands, PlaybackInSeconds) {
    startAndPair();
    // An empty file is enough; only the playback carried with it is checked.
    std::ofstream(files_ / "clip.mov").close();
    ASSERT_EQ(send({path(files_ / "clip.mov"), "--playback", "1:02:05.5/paused"}).exitCode, 0);
    ASSERT_TRUE(waitForLine(*receiver_->process, "On Shelf: clip.mov"));
    for (const auto& item : fs::directory_iterator(receiving_->shelf())) {
        // Entries whose names start with a dot are skipped; only item folders hold a receipt.json.
        if (item.path().filename().string().front() == '.')
            continue;
        EXPECT_THAT(readAll(item.path() / "receipt.json"),
                    HasSubstr("\"playback\":{\"value\":2235300,\"timescale\":600,"
                              "\"wasPlaying\":false}"));
    }
    // A seconds field of 75 after a colon is refused, and the message lists the accepted forms.
    const Outcome bad = send({path(files_ / "clip.mov"), "--playback", "1:75"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err.trimmed().toStdString(),
              "--playback takes seconds (12.5, 1:02:05) or VALUE/TIMESCALE with TIMESCALE > 0, "
              "either followed by /paused.");
}

TEST_F(CliCommands, ReceiveSaysHowToPairAndReportsEachTransfer) {
    // Pairing only needs the receiver's code, so no receiver is started through startAndPair and
    // each receive process here is stopped by the test itself.
    const Outcome paired =
        sending_->run({"pair", "computer", "Studio", receiving_->run({"code"}).out.trimmed()});
    ASSERT_EQ(paired.exitCode, 0);

    // Text: the pairing hint right after "Ready", a line per incoming transfer.
    auto text = receiving_->start({"receive"});
    // The Ready line's fourth space-separated field is the port: in "Ready on port N", index 3 is
    // N.
    const auto readyLine = waitForLine(*text, "Ready on port ");
    ASSERT_TRUE(readyLine);
    // The line read right after the Ready line must be the pairing hint, word for word.
    const auto hint = waitForLine(*text, "");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->toStdString(),
              "To pair: run `zephlora code` here, then on the other computer `zephlora pair "
              "computer NAME CODE` (NAME is what to call this one there).");
    std::ofstream(files_ / "note.txt") << "hello";
    ASSERT_EQ(sending_
                  ->run({"send", path(files_ / "note.txt"), "--address",
                         QStringLiteral("127.0.0.1:") + readyLine->section(' ', 3)})
                  .exitCode,
              0);
    const auto receiving = waitForLine(*text, "Receiving ");
    ASSERT_TRUE(receiving);
    // The announced size is 5 bytes, the length of "hello".
    EXPECT_EQ(receiving->toStdString(), "Receiving note.txt (5 bytes) from 127.0.0.1\u2026");
    EXPECT_TRUE(waitForLine(*text, "On Shelf: note.txt"));
    // The text receiver is stopped before the JSON one starts on the same home.
    stopWith(*text, SIGTERM);

    // JSON: one object per line and event.
    auto json = receiving_->start({"receive", "--json"});
    // Waits up to 20 seconds for the JSON receiver's first output before reading events.
    ASSERT_TRUE(json->waitForReadyRead(20000));
    // Reads the next line that starts with a brace and parses it; if no such line comes, an empty
    // object makes the event checks fail instead of crashing.
    const auto next = [&json]() -> QJsonObject {
        const auto line = waitForLine(*json, "{");
        return line ? QJsonDocument::fromJson(line->toUtf8()).object() : QJsonObject();
    };
    const QJsonObject ready = next();
    ASSERT_EQ(ready.value("event").toString(), "ready");
    const int port = ready.value("port").toInt();
    ASSERT_GT(port, 0);
    {
        std::ofstream out(files_ / "big.bin", std::ios::binary);
        // Three million bytes, large enough that at least one progress event precedes the arrival.
        out << std::string(3'000'000, 'z');
    }
    const QString address = QStringLiteral("127.0.0.1:") + QString::number(port);
    ASSERT_EQ(sending_->run({"send", path(files_ / "big.bin"), "--address", address}).exitCode, 0);
    const QJsonObject began = next();
    EXPECT_EQ(began.value("event").toString(), "progress");
    EXPECT_EQ(began.value("name").toString(), "big.bin");
    EXPECT_EQ(began.value("sender").toString(), "127.0.0.1");
    // The first progress event reports 0 of 3,000,000 bytes.
    EXPECT_EQ(began.value("bytes").toInteger(), 0);
    EXPECT_EQ(began.value("total").toInteger(), 3'000'000);
    // Any number of further progress events may come before the arrival, so they are skipped.
    QJsonObject event = next();
    while (event.value("event").toString() == "progress")
        event = next();
    EXPECT_EQ(event.value("event").toString(), "arrived");
    EXPECT_EQ(event.value("name").toString(), "big.bin");
    EXPECT_TRUE(event.value("path").toString().endsWith("/big.bin"));

    // A sender that dies mid-transfer: the transfer that had begun is reported failed.
    {
        std::ofstream out(files_ / "huge.bin", std::ios::binary);
        // 64 << 20 is 67,108,864 bytes, large enough that the kill below lands while the transfer
        // is still under way.
        out << std::string(64 << 20, 'h');
    }
    // Started without waiting for it, so the test can kill it mid-transfer.
    auto dying = sending_->start({"send", path(files_ / "huge.bin"), "--address", address});
    // Waiting for the first progress event ensures the transfer has begun before the sender is
    // killed.
    const QJsonObject started = next();
    EXPECT_EQ(started.value("event").toString(), "progress");
    ::kill(static_cast<pid_t>(dying->processId()), SIGKILL);
    event = next();
    while (event.value("event").toString() == "progress")
        event = next();
    // After any remaining progress, the receiver reports the interrupted transfer as failed, by
    // name.
    EXPECT_EQ(event.value("event").toString(), "failed");
    EXPECT_EQ(event.value("name").toString(), "huge.bin");
    EXPECT_EQ(event.value("error").toString(),
              "An incoming transfer was interrupted. Send it again from the other device.");
    // Reaps the killed sender before the receiver is stopped.
    dying->waitForFinished();
    stopWith(*json, SIGTERM);
}

}  // namespace
}  // namespace zephlora::testing

namespace zephlora::testing {
namespace {

// Studio is paired but never started, so the sender keeps looking for it for up to 60 seconds
// unless interrupted.
TEST_F(CliCommands, CtrlCWhileLookingForTheReceiverStopsAtOnce) {
    const Home studio(root_ / "studio");
    ASSERT_EQ(
        sending_->run({"pair", "computer", "Studio", studio.run({"code"}).out.trimmed()}).exitCode,
        0);
    std::ofstream(files_ / "a.txt") << "a";
    auto sender = sending_->start({"send", path(files_ / "a.txt"), "--wait", "60"});
    ASSERT_TRUE(waitForLine(*sender, "Looking for Studio"));
    const auto start = std::chrono::steady_clock::now();
    // SIGINT must end the send with exit code 1 well before the 60-second wait runs out.
    EXPECT_EQ(stopWith(*sender, SIGINT), 1);
    // At most 5 seconds may pass between the signal and the process ending.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(QString::fromUtf8(sender->readAllStandardError()).trimmed().toStdString(),
              "Cancelled.");
    // Cancelling also removes the snapshot of the file being sent.
    EXPECT_TRUE(fs::is_empty(sending_->temp())) << "the snapshot is removed";
}

}  // namespace
}  // namespace zephlora::testing
