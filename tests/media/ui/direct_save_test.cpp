/*
 * Tests destinationFromUri, which turns a drop target's URI into a local path or rejects it when
 * this host is "studio". Also tests that MimeData advertises the direct-save type and calls its
 * save callback only when that format's data is read.
 */
#include "media/ui/direct_save.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zephlora::direct_save {
namespace {

// What a direct-save target may write into the drag's property, and where that lets the item go.
TEST(DirectSaveUri, OnlyFilesOnThisHostBelowAnAbsoluteFolder) {
    struct Case {
        QByteArray uri;
        // nullopt means the URI must be rejected.
        std::optional<std::string> path;
    };
    // The explicit length 23 keeps a trailing NUL after the 22 characters of the URI, and that NUL
    // is expected to be stripped.
    const Case cases[] = {
        {"file:///home/ada/Desktop/Report.pdf", "/home/ada/Desktop/Report.pdf"},
        {"file://localhost/home/ada/Report.pdf", "/home/ada/Report.pdf"},
        {"file://studio/home/ada/Report.pdf", "/home/ada/Report.pdf"},
        {"file://STUDIO/home/ada/Report.pdf", "/home/ada/Report.pdf"},
        {"file:///home/ada/Caf%C3%A9%20notes.txt", "/home/ada/Caf\u00e9 notes.txt"},
        {QByteArray("file:///tmp/Report.pdf\0", 23), "/tmp/Report.pdf"},
        {"file:///tmp/Report.pdf\r\n", "/tmp/Report.pdf"},
        {"file://elsewhere/home/ada/Report.pdf", std::nullopt},  // another computer
        {"smb://studio/share/Report.pdf", std::nullopt},
        {"/home/ada/Report.pdf", std::nullopt},  // not a URI
        {"Report.pdf", std::nullopt},            // still the name the source proposed
        {"file:///home/ada/", std::nullopt},     // a folder, no name
        {"file:///home/ada/../../etc/passwd", std::nullopt},
        {"file:///home/ada/%2E%2E/x", std::nullopt},
        {"file:///home/ada/a%00b", std::nullopt},
        {"file:///home/ada/Report.pdf?x=1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri.toStdString());
        const auto path = destinationFromUri(c.uri, QStringLiteral("studio"));
        if (c.path) {
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(path->string(), *c.path);
        } else {
            // gtest evaluates the streamed message only on failure, that is when a path was
            // returned, so the dereference is reached only then.
            EXPECT_FALSE(path.has_value()) << path->string();
        }
    }
}

TEST(DirectSaveMimeData, OffersDirectSaveAndAnswersWithTheSave) {
    int saves = 0;
    // The callback counts its calls, so the test can tell that listing formats does not save and
    // reading the data saves exactly once.
    MimeData data([&] {
        ++saves;
        return QByteArray("S");
    });
    data.setText(QStringLiteral("x"));
    EXPECT_TRUE(data.formats().contains(QString::fromLatin1(kType)));
    EXPECT_TRUE(data.formats().contains(QStringLiteral("text/plain")));
    EXPECT_TRUE(data.hasFormat(QString::fromLatin1(kType)));
    EXPECT_EQ(saves, 0) << "offering it saves nothing";
    EXPECT_EQ(data.data(QString::fromLatin1(kType)), QByteArray("S"));
    EXPECT_EQ(saves, 1);
}

}  // namespace
}  // namespace zephlora::direct_save
