// Folder totals for the Shelf's rows: the row's text as the model hands it to the window, first
// while the walk runs and then once it has ended.
#include "receiver/ui/folder_sizes.h"
#include "receiver/ui/shelf_model.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "receiver/receiver.h"
#include "support/event_loop.h"
#include "support/offscreen_app.h"
#include "support/scratch.h"

namespace zephlora {
namespace {

namespace fs = std::filesystem;
using test_support::waitUntil;

void writeFile(const fs::path& path, std::size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

class FolderRowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::offscreenGuiApplication();
        ::setenv("XDG_DATA_HOME", (temp_.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (temp_.path() / "config").c_str(), 1);
        fs::create_directories(temp_.path() / "data");
        receiver_.emplace(Receiver::Options{.startImmediately = false});
    }
    void TearDown() override {
        if (receiver_)
            receiver_->shutdown();
    }

    // Puts a folder of `bytes` in two files on the Shelf, as an arrival would.
    QString arriveFolder(const std::string& name, std::size_t bytes) {
        const fs::path staged = temp_.path() / name;
        fs::create_directories(staged / "inner");
        writeFile(staged / "first.bin", bytes / 2);
        writeFile(staged / "inner" / "second.bin", bytes - bytes / 2);
        ReceivedFile file;
        file.url = staged;
        file.isFolder = true;
        when_ += std::chrono::seconds(1);
        const ShelfItem added = receiver_->storage().add(staged, file, when_);
        receiver_->insertItem(added);
        return QString::fromStdString(added.id.upper());
    }

    QString sizeText(const ShelfModel& model, const QString& id) const {
        return model.data(model.index(model.indexOf(id)), ShelfModel::SizeTextRole).toString();
    }

    test_support::TempDir temp_;
    std::chrono::system_clock::time_point when_ = std::chrono::system_clock::now();
    std::optional<Receiver> receiver_;
};

TEST_F(FolderRowTest, RowShowsTheTotalOnceCountedAndCountsOnce) {
    ShelfModel model(&*receiver_);
    const QString photos = arriveFolder("Photos", 2500);
    const QString empty = arriveFolder("Nothing", 0);
    int changes = 0;
    QObject::connect(
        &model, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
            if (roles.contains(ShelfModel::SizeTextRole) && from.row() == model.indexOf(photos))
                ++changes;
        });
    // Asked before the walk is done: the row still says what the item is.
    EXPECT_EQ(sizeText(model, photos), "Folder");
    EXPECT_EQ(sizeText(model, photos), "Folder");  // no second walk while the first runs
    sizeText(model, empty);
    ASSERT_TRUE(waitUntil([&] { return sizeText(model, photos) != "Folder"; }, 10000));
    EXPECT_EQ(sizeText(model, photos), "2.5 kB");
    ASSERT_TRUE(waitUntil([&] { return sizeText(model, empty) != "Folder"; }, 10000));
    EXPECT_EQ(sizeText(model, empty), "0 bytes");
    EXPECT_EQ(changes, 1);

    // The total is kept: more content on disk later does not start a walk on every look.
    writeFile(receiver_->shelf()[static_cast<std::size_t>(model.indexOf(photos))].payloadURL() /
                  "late.bin",
              1000);
    for (int look = 0; look < 3; ++look)
        EXPECT_EQ(sizeText(model, photos), "2.5 kB");
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);

    // A file row says its own size at once; newer rows push the folder down and it keeps its
    // total.
    const fs::path staged = temp_.path() / "one.txt";
    writeFile(staged, 1);
    when_ += std::chrono::seconds(1);
    const ShelfItem file =
        receiver_->storage().add(staged, ReceivedFile{staged, {}, false, {}}, when_);
    receiver_->insertItem(file);
    EXPECT_EQ(sizeText(model, QString::fromStdString(file.id.upper())), "1 byte");
    EXPECT_EQ(sizeText(model, photos), "2.5 kB");
    EXPECT_EQ(model.get(model.indexOf(photos))["sizeText"].toString(), "2.5 kB");
}

}  // namespace
}  // namespace zephlora
