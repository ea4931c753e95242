// kill -9 at random moments of transfers, saves and sends: the next start leaves nothing hidden
// behind and every complete item whole. ZEPHLORA_CRASH_ROUNDS sets the number of rounds (at
// least 20 here; scripts/crash-soak.sh runs hundreds), ZEPHLORA_CRASH_SEED the random seed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "integration/zephlora_process.h"
#include "support/file_bytes.h"
#include "support/scratch.h"
#include "support/two_computers.h"

namespace zephlora::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using test_support::readAll;
using test_support::writeBytes;

// Hidden entries: what an interrupted transfer, save or snapshot could leave.
std::vector<std::string> hiddenIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.'))
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

// Every file below `root` with its content, by relative path.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::is_directory(root))
        return {{"", readAll(root)}};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            tree[fs::relative(entry.path(), root).string()] = readAll(entry.path());
    }
    return tree;
}

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

class CrashLeftovers : public test_support::TwoComputers {
protected:
    void SetUp() override {
        TwoComputers::SetUp();
        // Saving copies only across file systems; a tmpfs save folder makes the copy happen.
        otherFileSystem_.emplace(root_, "zephlora-crash");
        saveFolder_ = otherFileSystem_->path().empty() ? root_ / "saved" : otherFileSystem_->path();
        fs::create_directories(saveFolder_);

        // One large file, and a folder of many small ones, whose transfers take a while.
        writeBytes(files_ / "movie.bin", 8 << 20, 1);
        for (int i = 0; i < 200; ++i)
            writeBytes(files_ / "Photos" / std::string("p").append(std::to_string(i % 7)) /
                           std::string("img").append(std::to_string(i)).append(".jpg"),
                       2000 + i * 37, static_cast<unsigned>(i));
        sources_["movie.bin"] = treeOf(files_ / "movie.bin");
        sources_["Photos"] = treeOf(files_ / "Photos");

        ASSERT_NO_FATAL_FAILURE(startReceiver());
        ASSERT_NO_FATAL_FAILURE(pair());
        // The save folder, as the settings keep it.
        const fs::path settings = receiving_->root() / "config/zephlora/zephlora.conf";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << "[General]\nreceiveFolder=" << saveFolder_.string() << "\n";
    }

    void TearDown() override {
        TwoComputers::TearDown();
        otherFileSystem_.reset();
    }

    fs::path snapshots() const { return sending_->root() / ".cache/zephlora/Snapshots"; }

    // Everything on the Shelf is one of the sources, whole; nothing hidden is left.
    void expectCleanShelf(const std::string& when) {
        EXPECT_EQ(hiddenIn(receiving_->shelf()), std::vector<std::string>{}) << when;
        const Outcome listed = receiving_->run({"shelf", "list"});
        ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
        for (const auto& entry : fs::directory_iterator(receiving_->shelf())) {
            if (!checked_.insert(entry.path()).second)
                continue;  // published items never change
            const fs::path payload = entry.path() / "payload";
            const auto names = namesIn(payload);
            ASSERT_EQ(names.size(), 1u) << entry.path() << " " << when;
            const std::string name = names.front();
            const std::string source = name.starts_with("movie") ? "movie.bin" : "Photos";
            EXPECT_TRUE(treeOf(payload / name) == sources_[source])
                << entry.path() << " is not a whole " << source << " " << when;
        }
    }

    std::vector<QString> shelfIds() {
        std::vector<QString> ids;
        const Outcome listed = receiving_->run({"shelf", "list"});
        for (const QString& line : listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (!line.startsWith(QStringLiteral("The Shelf")))
                ids.push_back(line.section(QLatin1Char('\t'), 0, 0));
        }
        return ids;
    }

    std::optional<test_support::OtherFileSystem> otherFileSystem_;
    fs::path saveFolder_;
    std::map<std::string, std::map<std::string, std::string>> sources_;
    std::set<fs::path> checked_;
};

TEST_F(CrashLeftovers, KillsAtRandomMomentsLeaveNothingHiddenAndEveryItemWhole) {
    const int rounds = std::max(20, envInt("ZEPHLORA_CRASH_ROUNDS", 24));
    const auto seed = static_cast<unsigned>(envInt("ZEPHLORA_CRASH_SEED", 20261217));
    std::mt19937 random(seed);
    SCOPED_TRACE(std::string("seed ").append(std::to_string(seed)));

    // How long a whole send takes here bounds the moments to kill at.
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(stopWith(*startSend(files_ / "movie.bin"), 0, milliseconds(60000)), 0);
    const int movieMs = static_cast<int>(clock.restart());
    ASSERT_EQ(stopWith(*startSend(files_ / "Photos"), 0, milliseconds(60000)), 0);
    const int photosMs = static_cast<int>(clock.elapsed());
    expectCleanShelf("after the first sends");

    for (int round = 0; round < rounds; ++round) {
        const int kind = round % 4;
        const std::string trace = std::string("round ")
                                      .append(std::to_string(round))
                                      .append(" kind ")
                                      .append(std::to_string(kind));
        SCOPED_TRACE(trace);
        if (kind <= 1) {
            // The receiver, during a transfer or its placement.
            const std::string name = kind == 0 ? "movie.bin" : "Photos";
            const int span = kind == 0 ? movieMs : photosMs;
            auto sender = startSend(files_ / name);
            std::this_thread::sleep_for(
                milliseconds(std::uniform_int_distribution<int>(0, span * 5 / 4)(random)));
            stopWith(*receiver_, SIGKILL);
            stopWith(*sender, SIGKILL, milliseconds(30000));
            startReceiver();
            expectCleanShelf(trace);
        } else if (kind == 2) {
            // `shelf save`, while it copies.
            const auto ids = shelfIds();
            if (ids.empty())
                continue;
            auto save = receiving_->start({"shelf", "save", ids.front()});
            std::this_thread::sleep_for(
                milliseconds(std::uniform_int_distribution<int>(0, 150)(random)));
            stopWith(*save, SIGKILL);
            stopWith(*receiver_, SIGTERM);
            startReceiver();
            EXPECT_EQ(hiddenIn(saveFolder_), std::vector<std::string>{});
            expectCleanShelf(trace);
            for (const std::string& saved : namesIn(saveFolder_)) {
                const std::string source = saved.starts_with("movie") ? "movie.bin" : "Photos";
                EXPECT_TRUE(treeOf(saveFolder_ / saved) == sources_[source]) << saved;
            }
        } else {
            // The sender, while it makes its snapshot or sends; the next send sweeps.
            auto sender = startSend(files_ / (round % 8 == 3 ? "Photos" : "movie.bin"));
            std::this_thread::sleep_for(
                milliseconds(std::uniform_int_distribution<int>(0, movieMs)(random)));
            stopWith(*sender, SIGKILL);
            auto next = startSend(files_ / "movie.bin");
            ASSERT_TRUE(waitForLine(*next, "Sending to ", milliseconds(30000)));
            // Signal 0 only waits for the end.
            EXPECT_EQ(stopWith(*next, 0, milliseconds(60000)), 0);
            std::vector<std::string> left = namesIn(snapshots());
            EXPECT_EQ(left, std::vector<std::string>{}) << trace;
        }
    }
    stopWith(*receiver_, SIGTERM);
    startReceiver();
    expectCleanShelf("at the end");
}

}  // namespace
}  // namespace zephlora::testing
