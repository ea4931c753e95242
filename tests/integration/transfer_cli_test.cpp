// Two real zephlora processes on loopback: one receives, one sends, through the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImageReader>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>

#include "integration/zephlora_process.h"
#include "protocol/receiver_pairing.h"
#include "support/file_bytes.h"
#include "support/two_computers.h"

namespace zephlora::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using test_support::readAll;
using test_support::writeBytes;

// Lists only the names of a folder's direct entries, not full paths. A missing folder gives an
// empty list instead of letting directory_iterator throw, so checks on a Shelf or temp folder that
// was never created pass as empty.
std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> out;
    if (!fs::exists(folder))
        return out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename());
    return out;
}

// Every file and folder below `root`, relative, with file contents, for comparing trees.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // Keys are paths relative to root, and the map is ordered, so two trees compare equal whatever
    // the iteration order and wherever they sit on disk.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        // Folders map to a marker rather than being skipped, so an empty subfolder that failed to
        // arrive makes the trees differ.
        tree[relative] = entry.is_directory() ? "<folder>" : readAll(entry.path());
    }
    return tree;
}

// Builds on TwoComputers. These tests use its receiving_ and sending_ homes, its receiver_
// process, its files_ and root_ folders, and its send, startSend and address helpers.
class TransferCli : public test_support::TwoComputers {
protected:
    // Starts the receiver and pairs the sender with it under the name Studio.
    void startAndPair() {
        // A fatal failure inside a helper only returns from that helper, so
        // ASSERT_NO_FATAL_FAILURE is what stops startAndPair when startReceiver has asserted.
        ASSERT_NO_FATAL_FAILURE(startReceiver());
        // From here on the receiver only speaks of arrivals and notices.
        ASSERT_TRUE(waitForLine(*receiver_, "Advertised as "));
        pair();
    }

    // The only item on the receiving Shelf.
    fs::path onlyItem() {
        std::vector<fs::path> items;
        for (const auto& entry : fs::directory_iterator(receiving_->shelf())) {
            // Names starting with a dot are hidden working entries, so only finished items count.
            if (entry.path().filename().string().front() != '.')
                items.push_back(entry.path());
        }
        EXPECT_EQ(items.size(), 1u);
        // With more or fewer than one item, EXPECT_EQ records a failure but execution goes on. The
        // empty path is returned instead of calling front() on an empty vector.
        return items.empty() ? fs::path() : items.front();
    }

    void expectNoStagingLeft() {
        for (const auto& name : entriesOf(receiving_->shelf())) {
            // Entries with either prefix are hidden working names. Any of them left after a
            // finished transfer fails the test here.
            EXPECT_FALSE(name.string().starts_with(".zephlyn-")) << name;
            EXPECT_FALSE(name.string().starts_with(".pending-")) << name;
        }
        // The sender's temp folder may hold its snapshot of the item only while sending. It must
        // be empty once the command has returned.
        EXPECT_TRUE(entriesOf(sending_->temp()).empty()) << "a snapshot was left behind";
    }
};

TEST_F(TransferCli, FileOf600000BytesArrivesWithProgressAndReceipt) {
    startAndPair();
    writeBytes(files_ / "clip.bin", 600000);

    const Outcome sent = send(files_ / "clip.bin");
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    // SkipEmptyParts drops the empty piece after the final newline, so the list compares line for
    // line.
    const QStringList lines = sent.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The whole of stdout is pinned, percentages included. Any change in how often, or at which
    // fractions, progress is printed for a 600000-byte file changes this list.
    EXPECT_EQ(lines, (QStringList{"Preparing clip.bin\u2026", "Sending to Studio\u2026",
                                  "Sending to Studio\u2026 43%", "Sending to Studio\u2026 87%",
                                  "Saving on Studio\u2026", "Received clip.bin on Studio."}));
    ASSERT_TRUE(waitForLine(*receiver_, "On Shelf: clip.bin"));

    // Each item is a folder that holds the sent data under payload, with a receipt.json beside it.
    const fs::path item = onlyItem();
    EXPECT_EQ(readAll(item / "payload" / "clip.bin"), readAll(files_ / "clip.bin"));
    const std::string receipt = readAll(item / "receipt.json");
    EXPECT_THAT(receipt, HasSubstr("\"name\":\"clip.bin\""));
    EXPECT_THAT(receipt, HasSubstr("\"isFolder\":false"));
    // A plain file carries no playback entry. EmptyFileAndPlaybackPosition gives one and checks
    // it.
    EXPECT_THAT(receipt, ::testing::Not(HasSubstr("playback")));
    expectNoStagingLeft();

    // shelf list reads the same Shelf from a separate process, so the item must be loadable and
    // not only present on disk.
    const Outcome listed = receiving_->run({"shelf", "list"});
    EXPECT_THAT(listed.out.toStdString(), HasSubstr("clip.bin"));
}

TEST_F(TransferCli, EmptyFileAndPlaybackPosition) {
    startAndPair();
    std::ofstream(files_ / "empty.mov").close();

    // 7325/600 is a value over a timescale, stored unreduced in the receipt: 7325 ticks at 600 per
    // second, a little over 12 seconds.
    const Outcome sent = send(files_ / "empty.mov", {"--playback", "7325/600", "--edge", "top"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    // A zero-byte send prints no percentages at all.
    EXPECT_THAT(sent.out.toStdString(), ::testing::Not(HasSubstr("%")));
    EXPECT_THAT(sent.out.toStdString(), HasSubstr("Received empty.mov on Studio."));
    ASSERT_TRUE(waitForLine(*receiver_, "On Shelf: empty.mov"));
    const fs::path item = onlyItem();
    EXPECT_EQ(fs::file_size(item / "payload" / "empty.mov"), 0u);
    EXPECT_THAT(readAll(item / "receipt.json"),
                HasSubstr("\"playback\":{\"value\":7325,\"timescale\":600,\"wasPlaying\":true}"));
}

TEST_F(TransferCli, VideoLinkArrivesAsItsShortcutFile) {
    startAndPair();
    const Outcome sent = sending_->run(
        {"link", "watch this: https://youtu.be/dQw4w9WgXcQ?t=90", "--address", address()});
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    EXPECT_THAT(sent.out.toStdString(), HasSubstr("Preparing YouTube\u2026"));
    // The item's name comes from the t=90 position: "YouTube at 90s", saved as a .webloc shortcut.
    EXPECT_THAT(sent.out.toStdString(), HasSubstr("Received YouTube at 90s.webloc on Studio."));
    ASSERT_TRUE(waitForLine(*receiver_, "On Shelf: YouTube at 90s.webloc"));
    const std::string link = readAll(onlyItem() / "payload" / "YouTube at 90s.webloc");
    // The & arrives as &amp; because the shortcut file's text escapes it.
    EXPECT_THAT(link, HasSubstr("watch?v=dQw4w9WgXcQ&amp;t=90s"));
    EXPECT_THAT(link, HasSubstr("ZephloraYouTubeHandoff"));
    expectNoStagingLeft();
}

TEST_F(TransferCli, CardIsTheWindowsJpegWithinTheLimit) {
    // No receiver is started. card renders locally from the item, whether that is a file, a folder
    // or a link.
    writeBytes(files_ / "a.bin", 1000);
    fs::create_directories(files_ / "Folder" / "inner");
    const struct {
        QString item;
        const char* out;
    } cases[] = {
        {QString::fromStdString((files_ / "a.bin").string()), "file.jpg"},
        {QString::fromStdString((files_ / "Folder").string()), "folder.jpg"},
        {QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=75"), "link.jpg"},
    };
    for (const auto& c : cases) {
        const QString out = QString::fromStdString((root_ / c.out).string());
        const Outcome made = sending_->run({"card", c.item, "--out", out});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        // Every card must fit in 131072 bytes (128 × 1024) and be an 856 × 596 JPEG, whatever the
        // item.
        EXPECT_LE(fs::file_size(root_ / c.out), 131072u);
        QImageReader reader(out);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        EXPECT_EQ(reader.size(), QSize(856, 596)) << c.out;
    }
    EXPECT_TRUE(entriesOf(sending_->temp()).empty()) << "a snapshot was left behind";
}

TEST_F(TransferCli, FolderWithNestedFilesAndAnEmptySubfolder) {
    startAndPair();
    const fs::path folder = files_ / "Project";
    fs::create_directories(folder / "src" / "deep");
    fs::create_directories(folder / "empty");
    // The file sits two folders deep so the tree comparison covers depth. Beside it are a
    // zero-byte file and an empty folder.
    writeBytes(folder / "src" / "deep" / "data.bin", 300000, 1);
    writeBytes(folder / "src" / "main.cpp", 1200, 2);
    std::ofstream(folder / "zero").close();

    const Outcome sent = send(folder, {"--edge", "bottom"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    EXPECT_THAT(sent.out.toStdString(), HasSubstr("Received Project on Studio."));
    ASSERT_TRUE(waitForLine(*receiver_, "On Shelf: Project"));

    const fs::path item = onlyItem();
    // The received folder must match the source entry for entry, contents included, with empty
    // folders kept.
    EXPECT_EQ(treeOf(item / "payload" / "Project"), treeOf(folder));
    EXPECT_THAT(readAll(item / "receipt.json"), HasSubstr("\"isFolder\":true"));
    expectNoStagingLeft();
}

TEST_F(TransferCli, SameNameTwiceKeepsBoth) {
    startAndPair();
    writeBytes(files_ / "Report.pdf", 1000);
    // The second send starts only after the first has returned, so the two items arrive one after
    // the other under the same name.
    ASSERT_EQ(send(files_ / "Report.pdf").exitCode, 0);
    ASSERT_EQ(send(files_ / "Report.pdf").exitCode, 0);
    ASSERT_TRUE(waitForLine(*receiver_, "On Shelf: Report.pdf"));
    ASSERT_TRUE(waitForLine(*receiver_, "On Shelf: Report.pdf"));
    const Outcome listed = receiving_->run({"shelf", "list"});
    // QString::count counts the name's occurrences in the listing. Two means neither send replaced
    // the other.
    EXPECT_EQ(listed.out.count(QStringLiteral("Report.pdf")), 2);
}

// A name is any valid name, control characters included; the terminals of both sides see them
// escaped while the item keeps its name.
TEST_F(TransferCli, NamesReachTheTerminalWithControlCharactersEscaped) {
    startAndPair();
    const std::string name = "\x1B]0;owned title\x07\x1B[2J\x1B[31m red\u009B.txt";
    // This is a raw string, so the backslash sequences are literal text: the escaped form both
    // terminals are expected to print.
    const QString shown = QStringLiteral(R"(\x1B]0;owned title\x07\x1B[2J\x1B[31m red\u009B.txt)");
    const auto hasControls = [](const QString& text) {
        return std::any_of(text.begin(), text.end(), [](QChar c) {
            // Newline and tab are allowed because the output uses them as line and column
            // separators. Anything else below 0x20, or from 0x7F to 0x9F, counts as a control
            // character.
            return c != QLatin1Char('\n') && c != QLatin1Char('\t') &&
                   (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F));
        });
    };
    writeBytes(files_ / name, 100);

    const Outcome sent = send(files_ / name);
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    EXPECT_TRUE(
        sent.out.contains(QStringLiteral("Received ") + shown + QStringLiteral(" on Studio.")))
        << sent.out.toStdString();
    // Both streams are checked together, so an unescaped name in an error message also fails.
    EXPECT_FALSE(hasControls(sent.out + sent.err));
    EXPECT_TRUE(waitForLine(*receiver_, QStringLiteral("On Shelf: ") + shown));

    const Outcome listed = receiving_->run({"shelf", "list"});
    // The shelf listing puts the name between tabs, so matching with a tab on each side checks the
    // whole name column.
    EXPECT_TRUE(listed.out.contains(QLatin1Char('\t') + shown + QLatin1Char('\t')))
        << listed.out.toStdString();
    EXPECT_FALSE(hasControls(listed.out + listed.err));
    // On disk the item keeps its raw name; only what is printed is escaped.
    EXPECT_EQ(readAll(onlyItem() / "payload" / name), readAll(files_ / name));
}

TEST_F(TransferCli, ItemsTheSenderMayNotSendAreRefusedBeforeConnecting) {
    startAndPair();
    // A symbolic link is refused as a link, not followed to its target.
    fs::create_symlink("/etc/hostname", files_ / "link");
    { std::ofstream sparse(files_ / "huge.bin"); }
    // 10'000'000'001 is one byte over 10,000,000,000, so the size alone exceeds the 10 GB limit
    // while the sparse file takes no space.
    fs::resize_file(files_ / "huge.bin", 10'000'000'001);  // sparse: takes no disk space

    const struct {
        fs::path path;
        const char* text;
    } cases[] = {
        {files_ / "link",
         "Pick a regular file or a folder containing regular files. Symbolic links and special "
         "files can\u2019t be sent."},
        {files_ / "huge.bin",
         "An item can be up to 10 GB, with up to 50,000 files and subfolders."},
    };
    for (const auto& c : cases) {
        const Outcome sent = send(c.path);
        // Each refusal must exit with 1 and print exactly its text on stderr.
        EXPECT_EQ(sent.exitCode, 1) << c.path;
        EXPECT_EQ(sent.err.trimmed().toStdString(), c.text) << c.path;
    }
    // Nothing connected: the receiver printed nothing, its Shelf is empty and the sender made no
    // snapshot.
    EXPECT_TRUE(readLines(*receiver_).isEmpty());
    EXPECT_TRUE(entriesOf(receiving_->shelf()).empty());
    EXPECT_TRUE(entriesOf(sending_->temp()).empty());
}

TEST_F(TransferCli, PeerWithoutTheSecretLeavesNoTrace) {
    startAndPair();
    // Same identity, another secret: what a stale or forged pairing looks like.
    const Outcome code = receiving_->run({"code"});
    // The receiver's own code is parsed so that its identity can be kept while its secret is
    // altered.
    auto pairing = ReceiverPairing::parse(code.out.trimmed().toStdString());
    ASSERT_TRUE(pairing);
    // XOR with 0xff flips all eight bits of the first secret byte, so the secret differs whatever
    // its value.
    pairing->secret[0] ^= 0xff;
    ASSERT_EQ(sending_->run({"forget"}).exitCode, 0);
    // Pairing with the altered code succeeds. The mismatch only shows when sending.
    ASSERT_EQ(sending_->run({"pair", "mac", "Impostor", QString::fromStdString(pairing->code())})
                  .exitCode,
              0);
    writeBytes(files_ / "secret.bin", 600000);

    const Outcome sent = send(files_ / "secret.bin");
    EXPECT_EQ(sent.exitCode, 1);
    EXPECT_FALSE(sent.err.trimmed().isEmpty());
    EXPECT_THAT(sent.out.toStdString(), ::testing::Not(HasSubstr("Received")));
    // The receiver says nothing and keeps nothing.
    EXPECT_TRUE(readLines(*receiver_).isEmpty());
    EXPECT_TRUE(entriesOf(receiving_->shelf()).empty());
}

TEST_F(TransferCli, CommandLineErrorTexts) {
    // Only the receiver is started. The sender stays unpaired until after the table, and the first
    // case relies on that.
    ASSERT_NO_FATAL_FAILURE(startReceiver());
    // The receiver's own pairing code. It feeds the blank-name case, the receiver pairing with
    // itself, and a Mac code given to the Windows pairing.
    const QString ownCode = receiving_->run({"code"}).out.trimmed();
    writeBytes(files_ / "a.txt", 10);
    const QString file = QString::fromStdString((files_ / "a.txt").string());

    const struct {
        // home picks which side runs the command. The cases that pair the receiving side with its
        // own code need it.
        const Home* home;
        QStringList arguments;
        const char* error;
    } cases[] = {
        {&*sending_,
         {"send", file, "--address", address()},
         "Choose a paired computer or pair a new one."},
        {&*sending_,
         {"send", file, "--to", "windows", "--address", address()},
         "Open zephlora on your Windows PC to receive."},
        {&*sending_,
         {"pair", "mac", "Studio", "ZEPHLYN1.nonsense"},
         "Paste the pairing code from the receiving computer."},
        {&*sending_,
         {"pair", "mac", "   ", ownCode},
         "Enter a computer name between 1 and 60 characters."},
        {&*receiving_,
         {"pair", "mac", "Me", ownCode},
         "That\u2019s this computer\u2019s code. Use the code from the receiving computer."},
        {&*sending_, {"pair", "windows", "hello"}, "This isn\u2019t a zephlora pairing code."},
        {&*receiving_, {"pair", "windows", ownCode}, "Use the pairing code from your Windows PC."},
        {&*sending_,
         {"send", file, "--address", "nonsense"},
         "--address takes HOST:PORT, for example 192.168.1.20:52000."},
        {&*sending_,
         {"link", "https://example.org/watch?v=dQw4w9WgXcQ", "--address", address()},
         "Share or paste a link to a YouTube video."},
        {&*sending_,
         {"link", "https://youtu.be/dQw4w9WgXcQ", "--to", "windows"},
         "--to takes computer or iphone."},
        {&*sending_,
         {"card", "https://example.org/", "--out", "x.jpg"},
         "Share or paste a link to a YouTube video."},
        {&*sending_, {"card", file}, "--out FILE.jpg is required."},
        {&*sending_,
         {"frobnicate"},
         "Unknown command \u201cfrobnicate\u201d. Run zephlora --help for the list of commands."},
    };
    // Every case must exit with 1 and print exactly its text on stderr, once surrounding
    // whitespace is trimmed.
    for (const auto& c : cases) {
        const Outcome outcome = c.home->run(c.arguments);
        EXPECT_EQ(outcome.exitCode, 1) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.err.trimmed().toStdString(), c.error)
            << c.arguments.join(' ').toStdString();
    }

    // A refused connection is reported with the system's own words.
    ASSERT_EQ(sending_->run({"pair", "mac", "Studio", ownCode}).exitCode, 0);
    // A position is refused for anything but a video, before anything connects.
    const Outcome notVideo =
        sending_->run({"send", file, "--playback", "1500/600", "--address", "127.0.0.1:1"});
    // Now that the sender is paired, the send gets past the "Choose a paired computer" check. The
    // playback flag on a .txt file is refused before port 1 is tried.
    EXPECT_EQ(notVideo.exitCode, 1);
    EXPECT_EQ(notVideo.err.trimmed().toStdString(),
              "Only a video can be sent with a playing position.");
    const Outcome refused = sending_->run({"send", file, "--address", "127.0.0.1:1"});
    EXPECT_EQ(refused.exitCode, 1);
    // Without the playback flag, the same send reaches the connect to port 1, and the system's
    // refusal text must appear in stderr.
    EXPECT_THAT(refused.err.toStdString(), HasSubstr("Connection refused"));
}

TEST_F(TransferCli, HelpForEveryCommand) {
    for (const char* command : {"receive", "send", "code", "pair", "peers", "select", "forget",
                                "shelf", "link", "card"}) {
        // No receiver is needed. Each command's --help must exit 0, and its output must begin with
        // a usage line naming that command.
        const Outcome help = sending_->run({command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << command;
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: zephlora ") + command)) << command;
    }
    EXPECT_EQ(sending_->run({"--help"}).exitCode, 0);
}

TEST_F(TransferCli, CtrlCDuringSendCancelsAndRemovesTheSnapshot) {
    startAndPair();
    // 64 << 20 is 67,108,864 bytes: large enough that, with the receiver stopped, the send blocks
    // part way through.
    writeBytes(files_ / "big.bin", 64 << 20);
    // A receiver that stops reading makes the send wait on a full socket.
    ::kill(static_cast<pid_t>(receiver_->processId()), SIGSTOP);
    auto sender = startSend(files_ / "big.bin");
    ASSERT_TRUE(waitForLine(*sender, "Sending to Studio"));
    // An interrupted send is expected to exit with 1 and print Cancelled. The receiver is resumed
    // only after that.
    EXPECT_EQ(stopWith(*sender, SIGINT), 1);
    EXPECT_THAT(QString::fromUtf8(sender->readAllStandardError()).toStdString(),
                HasSubstr("Cancelled."));
    ::kill(static_cast<pid_t>(receiver_->processId()), SIGCONT);
    // Even a cancelled send must remove its snapshot from the temp folder.
    EXPECT_TRUE(entriesOf(sending_->temp()).empty()) << "the snapshot must be removed";
}

TEST_F(TransferCli, InterruptedReceiveLeavesNoVisibleItem) {
    startAndPair();
    writeBytes(files_ / "big.bin", 64 << 20);
    auto sender = startSend(files_ / "big.bin");
    // Wait until the receiver is assembling the item, then freeze the sender mid-way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool staging = false;
    // Polls the Shelf every 5 ms, for up to 20 seconds, for a .zephlyn- entry: the sign that the
    // receiver has begun writing the item.
    while (!staging && std::chrono::steady_clock::now() < deadline) {
        for (const auto& name : entriesOf(receiving_->shelf())) {
            staging = staging || name.string().starts_with(".zephlyn-");
        }
        if (!staging)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(static_cast<pid_t>(sender->processId()), SIGSTOP);
    // The sender is frozen before this check, so it stays stopped even when no staging entry
    // appeared.
    ASSERT_TRUE(staging);

    // The receiver is interrupted while the item is half received and must still exit with 0.
    EXPECT_EQ(stopWith(*receiver_, SIGINT), 0);
    receiver_.reset();
    // After the interrupted receive, the Shelf must have no entries at all, hidden staging ones
    // included.
    EXPECT_TRUE(entriesOf(receiving_->shelf()).empty()) << "nothing visible, nothing half-written";
    ::kill(static_cast<pid_t>(sender->processId()), SIGCONT);
    stopWith(*sender, SIGTERM);
}

TEST_F(TransferCli, CrashMidTransferLeavesTheShelfLoadable) {
    startAndPair();
    // A complete item is sent first, so the Shelf has something to load after the crash.
    writeBytes(files_ / "kept.txt", 100);
    ASSERT_EQ(send(files_ / "kept.txt").exitCode, 0);
    writeBytes(files_ / "big.bin", 64 << 20);
    auto sender = startSend(files_ / "big.bin");
    ASSERT_TRUE(waitForLine(*sender, "Sending to Studio"));
    // SIGKILL gives the receiver no chance to clean up; the killed process is expected to report
    // -1.
    EXPECT_EQ(stopWith(*receiver_, SIGKILL), -1);
    receiver_.reset();
    stopWith(*sender, SIGTERM);

    // Whatever the crash left is hidden; the Shelf lists exactly the complete item.
    const Outcome listed = receiving_->run({"shelf", "list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    const QStringList lines = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly one line is expected: the complete kept.txt, with nothing shown from the interrupted
    // big.bin.
    ASSERT_EQ(lines.size(), 1) << listed.out.toStdString();
    EXPECT_THAT(lines.first().toStdString(), HasSubstr("kept.txt"));
}

}  // namespace
}  // namespace zephlora::testing
