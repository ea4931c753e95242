// The send controller without a display, and what it asks of the one that installs its cards,
// player, window and clipboard, played by stand-ins so that no Qt Gui is linked.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "protocol/transfer_error.h"
#include "sender/mac_sender.h"
#include "support/core_app.h"
#include "support/event_loop.h"
#include "support/fake_sender_window.h"
#include "support/scratch.h"

namespace zephlora {
namespace {

namespace fs = std::filesystem;
using Kind = MacSender::ItemKind;
using test_support::FakeSenderWindow;

// Draws a card that names the item, on the worker that prepares it; draws none once told to.
class FakeCardMaker : public CardMaker {
public:
    Draw drawer() const override {
        return [state = state_](const TransferPayload& payload, bool movie) {
            state->draws.fetch_add(1);
            state->movies.fetch_add(movie ? 1 : 0);
            Drawn drawn;
            if (state->fail.load())
                return drawn;
            drawn.card = Card{QByteArray("card of ") + payload.url.filename().c_str(),
                              QVariant(QStringLiteral("picture"))};
            if (movie)
                drawn.presentation = QVariant(42);
            return drawn;
        };
    }

    struct State {
        std::atomic_int draws{0};
        std::atomic_int movies{0};
        std::atomic_bool fail{false};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Remembers what the controller asks of it.
class FakePlayer : public ItemPlayer {
public:
    void ready() override { ++readied; }
    void load(const fs::path& file) override { loaded.push_back(file); }
    void unload() override {
        ++unloads;
        playing = false;
    }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    bool isPlaying() const override { return playing; }
    std::optional<std::int64_t> position() const override { return 1234; }

    int readied = 0;
    int unloads = 0;
    bool playing = false;
    std::vector<fs::path> loaded;
};

class MacSenderDisplayTest : public testing::Test {
protected:
    void SetUp() override {
        test_support::coreApplication();
        data_.emplace("zephlora-sender-display");
        env_.emplace("XDG_DATA_HOME", data_->path().string());
        dnssd_.emplace("ZEPHLORA_DNSSD", "embedded");
    }

    fs::path write(const std::string& name) {
        const fs::path path = data_->path() / name;
        std::ofstream(path) << "not really a movie";
        return path;
    }

    // Prepares `path` and waits; true when it became the item.
    static bool prepared(MacSender& sender, const fs::path& path) {
        QSignalSpy finished(&sender, &MacSender::prepareFinished);
        sender.prepareFile(path);
        EXPECT_TRUE(test_support::waitUntil([&] { return finished.count() > 0; }, 20000));
        return finished.count() > 0 && finished.first().first().toBool();
    }

    std::optional<test_support::TempDir> data_;
    std::optional<test_support::ScopedEnv> env_;
    std::optional<test_support::ScopedEnv> dnssd_;
};

TEST_F(MacSenderDisplayTest, WithoutADisplayNothingIsDrawnOrPlayed) {
    MacSender sender(MacSender::Destination::Duo);
    // A movie by its name is still a video item, sent with the position it is given.
    ASSERT_TRUE(prepared(sender, write("clip.mp4"))) << sender.message().toStdString();
    EXPECT_EQ(sender.itemKind(), Kind::video);
    EXPECT_TRUE(sender.item()->card.jpeg.isEmpty());
    EXPECT_FALSE(sender.cardImage().isValid());
    EXPECT_EQ(sender.player(), nullptr);
    EXPECT_FALSE(sender.videoPresentation().isValid());
    EXPECT_FALSE(sender.playbackPosition());
    // No window to show, and an empty clipboard holds no link.
    sender.show();
    EXPECT_EQ(sender.window(), nullptr);
    sender.paste();
    EXPECT_EQ(sender.outcome(), MacSender::Outcome::failed);
    EXPECT_EQ(sender.itemName(), QStringLiteral("clip.mp4"));
}

TEST_F(MacSenderDisplayTest, ADisplayDrawsTheCardAndPlaysTheVideoItem) {
    MacSender sender(MacSender::Destination::Duo);
    auto maker = std::make_shared<FakeCardMaker>();
    const auto drawing = maker->state_;
    auto* player = new FakePlayer;
    sender.setCardMaker(maker);
    sender.setPlayer(player);
    sender.setWindowFactory(FakeSenderWindow::make);
    const fs::path notes = write("notes.txt");
    sender.setClipboard([&] {
        return MacSender::Copied{{QUrl::fromLocalFile(QString::fromStdString(notes.string()))}, {}};
    });

    // The window readies the player before any video.
    sender.show();
    ASSERT_NE(sender.window(), nullptr);
    EXPECT_EQ(player->readied, 1);
    EXPECT_EQ(FakeSenderWindow::of(sender).title(), QStringLiteral("Send to iPhone"));
    EXPECT_TRUE(sender.window()->isVisible());

    // A file from the clipboard: its card, and the player stays unused.
    QSignalSpy pasted(&sender, &MacSender::prepareFinished);
    sender.paste();
    ASSERT_TRUE(test_support::waitUntil([&] { return pasted.count() > 0; }, 20000));
    EXPECT_EQ(sender.itemName(), QStringLiteral("notes.txt"));
    EXPECT_EQ(sender.item()->card.jpeg, QByteArray("card of notes.txt"));
    EXPECT_EQ(sender.cardImage(), QVariant(QStringLiteral("picture")));
    EXPECT_EQ(drawing->movies.load(), 0);
    EXPECT_TRUE(player->loaded.empty());
    EXPECT_EQ(sender.player(), nullptr);

    // A video: drawn as a movie and loaded into the player; its position is the player's.
    QSignalSpy players(&sender, &MacSender::playerChanged);
    ASSERT_TRUE(prepared(sender, write("clip.mp4")));
    EXPECT_EQ(drawing->movies.load(), 1);
    ASSERT_EQ(player->loaded.size(), 1u);
    EXPECT_EQ(player->loaded.front(), sender.item()->payload.url);
    EXPECT_EQ(sender.player(), player);
    EXPECT_EQ(players.count(), 1);
    EXPECT_EQ(sender.videoPresentation(), QVariant(42));
    player->play();
    const auto position = sender.playbackPosition();
    ASSERT_TRUE(position);
    EXPECT_EQ(position->value, 1234);
    EXPECT_TRUE(position->wasPlaying);

    // Closing the window pauses the video.
    FakeSenderWindow::of(sender).close();
    EXPECT_FALSE(player->playing);

    // A card that cannot be drawn fails the new item and keeps the one held.
    drawing->fail = true;
    EXPECT_FALSE(prepared(sender, write("other.txt")));
    EXPECT_EQ(sender.message(),
              QString::fromUtf8(TransferError(TransferError::Kind::missingFile).what()));
    EXPECT_EQ(sender.itemName(), QStringLiteral("clip.mp4"));
    EXPECT_EQ(sender.player(), player);

    // Clearing lets the player go of the video, and it is kept for the next.
    sender.clear();
    EXPECT_EQ(player->unloads, 1);
    EXPECT_EQ(sender.player(), nullptr);
    EXPECT_FALSE(sender.videoPresentation().isValid());
    EXPECT_EQ(player->parent(), &sender);
}

}  // namespace
}  // namespace zephlora
