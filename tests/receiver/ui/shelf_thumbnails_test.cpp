// Row thumbnails for the kinds of file that have one, made from small fixtures of the test's own:
// videos by ffmpeg, PDFs by QPdfWriter, and files that only carry such a name.
#include "receiver/ui/shelf_thumbnails.h"
#include "receiver/ui/video_thumbnail.h"
#include "support/scratch.h"
#include "support/test_media.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace zephlora {
namespace {

using test_support::ffmpeg;

namespace fs = std::filesystem;

// A PDF whose first page is red with a white band across its top third, the second blue.
bool writePdf(const fs::path& path, const QPageSize& size, QPageLayout::Orientation orientation) {
    // Returns false when any step fails, which makes the suite skip the PDF cases instead of
    // failing them.
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setPageSize(size);
    writer.setPageOrientation(orientation);
    // Without margins the painted rectangle covers the whole sheet, so the white band is the top
    // third of the page itself.
    writer.setPageMargins(QMarginsF());
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    const QRect page(0, 0, writer.width(), writer.height());
    painter.fillRect(page, Qt::red);
    painter.fillRect(QRect(0, 0, page.width(), page.height() / 3), Qt::white);
    // The second page is blue, so a thumbnail made from any page but the first would show no red.
    writer.newPage();
    painter.fillRect(page, Qt::blue);
    return painter.end();
}

// The fixtures are made once for the suite in one temporary folder; whether the videos and the
// PDFs could be made is kept in videos_ and pdfs_, so cases that need them skip when a tool is
// missing.
class ShelfThumbnailsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test_support::TempDir("zephlora-thumbnails");
        const std::string at = folder_->path().string() + "/";
        // The chain stops at the first failed ffmpeg run. portrait.mov copies landscape.mp4's
        // stream with a rotate tag of 90, so its stored pixels stay 160 x 120 while it is meant to
        // be shown turned.
        videos_ = ffmpeg("-f lavfi -i testsrc=duration=3:size=320x180:rate=25 -pix_fmt yuv420p '" +
                         at + "wide.mp4'") &&
                  ffmpeg("-f lavfi -i testsrc=duration=2:size=160x120:rate=25 -pix_fmt yuv420p '" +
                         at + "landscape.mp4'") &&
                  ffmpeg("-i '" + at + "landscape.mp4' -c copy -metadata:s:v:0 rotate=90 '" + at +
                         "portrait.mov'") &&
                  // Half a second of black, then red: the picture comes from after the fade.
                  ffmpeg(
                      "-f lavfi -i color=c=black:size=160x120:rate=25:duration=0.5 -f lavfi -i "
                      "color=c=red:size=160x120:rate=25:duration=2.5 -filter_complex "
                      "'[0][1]concat=n=2:v=1' -pix_fmt yuv420p '" +
                      at + "fade in.mp4'");
        // The truncated file is cut from wide.mp4, so it is made only when that video exists.
        if (videos_) {
            // The start of a real file: a header that promises frames the file does not have.
            std::ifstream whole(at + "wide.mp4", std::ios::binary);
            std::string head(2048, '\0');
            whole.read(head.data(), static_cast<std::streamsize>(head.size()));
            std::ofstream(at + "truncated.mp4", std::ios::binary) << head;
        }
        pdfs_ = writePdf(at + "letter.pdf", QPageSize(QPageSize::A4), QPageLayout::Portrait) &&
                writePdf(at + "slides.pdf", QPageSize(QPageSize::A5), QPageLayout::Landscape);
        // Files with media names but other contents, a folder named like a video and a text file:
        // none of these may give a thumbnail.
        std::ofstream(at + "broken.mp4") << "not a movie";
        std::ofstream(at + "broken.pdf") << "%PDF-1.4 and nothing after";
        std::ofstream(at + "notes.txt") << "Shopping list\n";
        fs::create_directories(at + "album.mp4");
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    static QString path(const char* name) {
        return QString::fromStdString((folder_->path() / name).string());
    }

    // Static inline so the suite's setup and the parameterized subclass share the same folder and
    // flags.
    static inline test_support::TempDir* folder_ = nullptr;
    static inline bool videos_ = false;
    static inline bool pdfs_ = false;
};

// Loose bounds on each channel, since encoded video does not keep pure red exactly.
bool isRed(QColor c) {
    return c.red() > 200 && c.green() < 70 && c.blue() < 70;
}

struct ThumbnailCase {
    const char* name;
    const char* file;
    bool needsVideos;
    bool needsPdfs;
    QSize expected;  // invalid: no thumbnail
};

// Printing only the name keeps test output readable when a parameter is shown.
std::ostream& operator<<(std::ostream& out, const ThumbnailCase& c) {
    return out << c.name;
}

class ThumbnailCaseTest : public ShelfThumbnailsTest,
                          public ::testing::WithParamInterface<ThumbnailCase> {};

TEST_P(ThumbnailCaseTest, FitsTheRowOrKeepsTheIcon) {
    const ThumbnailCase& c = GetParam();
    if (c.needsVideos && !videos_)
        GTEST_SKIP() << "ffmpeg is missing or failed: no test videos";
    if (c.needsPdfs && !pdfs_)
        GTEST_SKIP() << "QPdfWriter failed: no test PDFs";
    // Not cancelled, so any null image comes from the file itself.
    const std::atomic_bool cancelled = false;
    const QImage image = ShelfThumbnails::thumbnail(path(c.file), 70, cancelled);
    // An invalid expected size means the icon stays: the result must be a null image.
    if (!c.expected.isValid()) {
        EXPECT_TRUE(image.isNull()) << image.width() << "x" << image.height();
        return;
    }
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), c.expected);
}

// Traced at 70 pixels on the longer side, rounded down: 320 x 180 gives 70 x 39 (39.4); upright
// 120 x 160 gives 52 x 70 (52.5); A4 portrait gives 70 x 210 / 297 = 49.5, so 49 x 70; A5
// landscape gives 70 x 148 / 210 = 49.3, so 70 x 49.
INSTANTIATE_TEST_SUITE_P(
    Files, ThumbnailCaseTest,
    ::testing::Values(
        // 320 x 180 at 70 pixels on the longer side.
        ThumbnailCase{"WideVideo", "wide.mp4", true, false, QSize(70, 39)},
        // 160 x 120 stored, shown a quarter turn round: upright, 120 x 160.
        ThumbnailCase{"PhoneVideoStandsUpright", "portrait.mov", true, false, QSize(52, 70)},
        // A4 (210 x 297 mm) and A5 landscape (210 x 148 mm).
        ThumbnailCase{"PortraitPdf", "letter.pdf", false, true, QSize(49, 70)},
        ThumbnailCase{"LandscapePdf", "slides.pdf", false, true, QSize(70, 49)},
        ThumbnailCase{"VideoNameOnly", "broken.mp4", false, false, QSize()},
        ThumbnailCase{"TruncatedVideo", "truncated.mp4", true, false, QSize()},
        ThumbnailCase{"PdfNameOnly", "broken.pdf", false, false, QSize()},
        ThumbnailCase{"TextHasNone", "notes.txt", false, false, QSize()},
        ThumbnailCase{"FolderNamedLikeAVideo", "album.mp4", false, false, QSize()},
        ThumbnailCase{"MissingFile", "gone.mp4", false, false, QSize()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShelfThumbnailsTest, VideoPictureComesFromAfterAFadeIn) {
    if (!videos_)
        GTEST_SKIP() << "ffmpeg is missing or failed: no test videos";
    const std::atomic_bool cancelled = false;
    const QImage image = ShelfThumbnails::thumbnail(path("fade in.mp4"), 70, cancelled);
    ASSERT_FALSE(image.isNull());
    // The middle of the picture must be red, which only the frames after the half second of black
    // have.
    EXPECT_TRUE(isRed(image.pixelColor(image.width() / 2, image.height() / 2)))
        << image.pixelColor(image.width() / 2, image.height() / 2).name().toStdString();
}

TEST_F(ShelfThumbnailsTest, PdfShowsItsFirstPageTheRightWayUp) {
    if (!pdfs_)
        GTEST_SKIP() << "QPdfWriter failed: no test PDFs";
    const std::atomic_bool cancelled = false;
    const QImage image = ShelfThumbnails::thumbnail(path("letter.pdf"), 70, cancelled);
    ASSERT_FALSE(image.isNull());
    // One sixth of the height lies in the white top third and five sixths in the red rest, so a
    // page drawn upside down would swap the two colors.
    const QColor top = image.pixelColor(image.width() / 2, image.height() / 6);
    const QColor bottom = image.pixelColor(image.width() / 2, image.height() * 5 / 6);
    EXPECT_EQ(top, QColor(Qt::white)) << top.name().toStdString();
    EXPECT_TRUE(isRed(bottom)) << bottom.name().toStdString();
}

TEST_F(ShelfThumbnailsTest, CancelledVideoDecodeGivesUpAtOnce) {
    if (!videos_)
        GTEST_SKIP() << "ffmpeg is missing or failed: no test videos";
    // Already set before the call, so the decode must give up without producing a frame.
    const std::atomic_bool cancelled = true;
    EXPECT_TRUE(VideoThumbnail::frame(path("wide.mp4"), 70, cancelled).isNull());
}

}  // namespace
}  // namespace zephlora
