/*
 * Tests CardArtwork, which describes the item being sent, draws its card and encodes the card as a
 * JPEG no larger than kMaxJpegBytes. describe picks a symbol, title, subtitle and thumbnail from a
 * payload, and render paints such content with a palette at a pixel scale. encode asks a drawing
 * callback for scale 2 and then scale 1, and make returns a card holding both the JPEG and the
 * image. Inputs are built in a scratch directory: random noise as the hardest case for JPEG, solid
 * fills as the easiest, and folders, links and long-named files. An offscreen GUI application is
 * started once for the suite.
 */
#include "sender/ui/card_artwork.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <QRandomGenerator>

#include <fstream>
#include <vector>

#include "media/youtube_handoff.h"
#include "support/offscreen_app.h"
#include "support/scratch.h"

namespace zephlora {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Fixed colours, so the render test can compare a pixel exactly against controlBackground.
const CardArtwork::Palette kPalette{
    .window = QColor(239, 239, 239),
    .separator = QColor(200, 200, 200),
    .controlBackground = QColor(255, 255, 255),
    .text = QColor(0, 0, 0),
    .secondaryText = QColor(120, 120, 120),
};

// Every pixel its own random colour: the worst case for JPEG.
QImage noise(QSize size, int block = 1) {
    // Format_RGB32 ignores alpha, but each colour below still sets the top byte to 0xff so it is a
    // valid opaque QRgb.
    QImage image(size, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    // With block > 1 the image is made of block x block squares of one colour, and the bounds
    // checks clip the squares at the edges. For example, width 10 with block 4 gives squares 4, 4
    // and 2 columns wide. Larger blocks compress better, which the encoder test uses to tune how
    // hard an image is to fit.
    for (int y = 0; y < size.height(); y += block) {
        for (int x = 0; x < size.width(); x += block) {
            // Keeps the low 24 random bits as RGB and forces alpha to 0xff.
            const QRgb colour = 0xff000000u | (random->generate() & 0xffffffu);
            for (int dy = 0; dy < block && y + dy < size.height(); ++dy)
                for (int dx = 0; dx < block && x + dx < size.width(); ++dx)
                    image.setPixel(x + dx, y + dy, colour);
        }
    }
    return image;
}

QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Payload for a file that exists: the size is read from disk, and nullopt in place of an entry
// list marks it as a single file rather than a folder.
TransferPayload fileAt(const fs::path& path) {
    return TransferPayload{path, static_cast<std::int64_t>(fs::file_size(path)), std::nullopt};
}

class CardArtworkTest : public testing::Test {
protected:
    // describe and render draw text and images, which need a GUI application; the offscreen
    // platform keeps it headless, and one application serves the whole suite.
    static void SetUpTestSuite() { test_support::offscreenGuiApplication(); }
    // Each test gets its own scratch directory for the files its cases write.
    TempDir dir_{"zephlora-card"};
};

// Whatever the item, the JPEG fits the live preview and decodes to the card at 2x, or at 1x
// when only that fits.
TEST_F(CardArtworkTest, EveryKindOfItemFitsTheLimitAtTheCardsPixelSize) {
    struct Case {
        const char* what;
        TransferPayload payload;
        QImage poster;
        bool isVideo;
    };
    // A 4000 x 3000 noise PNG is the most detailed photo a thumbnail could come from, and its card
    // must still fit the byte limit.
    const fs::path photo = dir_.path() / "detailed.png";
    ASSERT_TRUE(noise(QSize(4000, 3000)).save(QString::fromStdString(photo.string())));
    const fs::path folder = dir_.path() / "Holiday";
    fs::create_directories(folder / "inner");
    // stageLink returns a link payload; discard at the end of the test releases what it staged.
    const TransferPayload link = YouTubeHandoff::stageLink({"dQw4w9WgXcQ", 90});
    // The long name mixes scripts, an emoji and spaces, so title fitting and text drawing get a
    // wide, non-Latin string. The file content only has to exist so that fileAt can read a size.
    const fs::path longName =
        dir_.path() /
        "Überraschungsgeschenk für die ganze Familie 🎉 – 日本語のとても長いファイル名 – "
        "végső változat (final) copy copy copy.pdf";
    { std::ofstream(longName) << "%PDF-1.4 not really"; }

    // The video case claims 1 << 30 bytes for a clip that is never created, because only the
    // poster is drawn from. The folder case has an empty entry list.
    const std::vector<Case> cases = {
        {"detailed photo", fileAt(photo), {}, false},
        {"4K video poster", TransferPayload{dir_.path() / "clip.mp4", 1 << 30, std::nullopt},
         noise(QSize(800, 450)), true},
        {"folder", TransferPayload{folder, 0, std::vector<TransferPayload::Entry>{}}, {}, false},
        {"link", link, {}, false},
        {"long unicode name", fileAt(longName), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto card = CardArtwork::make(c.payload, c.poster, c.isVideo, kPalette);
        ASSERT_TRUE(card.has_value());
        EXPECT_LE(card->jpeg.size(), CardArtwork::kMaxJpegBytes);
        const QImage decoded = QImage::fromData(card->jpeg, "JPEG");
        ASSERT_FALSE(decoded.isNull());
        // 856 x 596 is kSize at 2x and 428 x 298 is kSize at 1x, so either scale passes as long as
        // the byte limit holds.
        EXPECT_TRUE(decoded.size() == QSize(856, 596) || decoded.size() == QSize(428, 298))
            << decoded.width() << "x" << decoded.height();
        // Drawn at the card's size in points, whichever pixels it has.
        EXPECT_EQ(card->image.deviceIndependentSize().toSize(), CardArtwork::kSize);
    }
    // Releases what stageLink staged for the link.
    discard(link);
}

TEST_F(CardArtworkTest, EncoderStepsDownAndGivesUpRatherThanPassTheLimit) {
    struct Case {
        const char* what;
        QImage twice;
        QImage once;
        std::vector<int> expectedScales;
        std::optional<QSize> expectedPixels;
    };
    // Scale 2 means twice kSize in pixels, 856 x 596; scale 1 means kSize itself, 428 x 298.
    const QSize big = CardArtwork::kSize * 2;
    const QSize small = CardArtwork::kSize;
    // Returns the byte size Qt's JPEG writer produces at a quality from 0 to 100, where 72 and 40
    // match the 0.72 and 0.4 steps named below.
    const auto jpegBytes = [](const QImage& image, int quality) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        return bytes.size();
    };
    // Noise in blocks coarse enough to fit at quality 0.4 but not at 0.72.
    QImage middling;
    // Tries ever coarser blocks, from 2 up to 15, until one image is too big at quality 72 but
    // small enough at quality 40. Coarser noise compresses better, so the sizes shrink as block
    // grows. If no block lands in that band, the assertion below stops the test.
    for (int block = 2; block < 16 && middling.isNull(); ++block) {
        QImage candidate = noise(big, block);
        if (jpegBytes(candidate, 72) > CardArtwork::kMaxJpegBytes &&
            jpegBytes(candidate, 40) <= CardArtwork::kMaxJpegBytes)
            middling = candidate;
    }
    ASSERT_FALSE(middling.isNull());
    // Each case gives the images drawn at 2x and at 1x, the scales the encoder should ask for in
    // order, and the pixel size of the result, or nullopt when encode gives nothing. In "fits at
    // 0.4" the encoder must lower the quality instead of dropping to 1x. In "nothing drawn" a null
    // 2x image must end encoding without asking for 1x.
    const std::vector<Case> cases = {
        {"plain card at 2x", solid(big, Qt::white), solid(small, Qt::white), {2}, big},
        {"too detailed at 2x", noise(big), solid(small, Qt::white), {2, 1}, small},
        {"fits at 0.4", middling, solid(small, Qt::white), {2}, big},
        // Noise fits at 428 x 298 and quality 0.5; a larger picture stands in for one that does
        // not.
        {"too detailed even at 1x", noise(big), noise(big), {2, 1}, std::nullopt},
        {"nothing drawn", QImage(), solid(small, Qt::white), {2}, std::nullopt},
        {"nothing drawn at 1x", noise(big), QImage(), {2, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> scales;
        // The callback records each scale it is asked for and returns the prepared image; any
        // scale other than 2 gets the 1x image.
        const auto encoded = CardArtwork::encode([&](int scale) {
            scales.push_back(scale);
            return scale == 2 ? c.twice : c.once;
        });
        // The order of requests shows that 1x is asked for only after 2x fails to fit.
        EXPECT_EQ(scales, c.expectedScales);
        ASSERT_EQ(encoded.has_value(), c.expectedPixels.has_value());
        if (encoded) {
            EXPECT_LE(encoded->jpeg.size(), CardArtwork::kMaxJpegBytes);
            EXPECT_EQ(encoded->image.size(), *c.expectedPixels);
        }
    }
}

TEST_F(CardArtworkTest, DescribeChoosesPictureSymbolAndTexts) {
    // A decodable 1200 x 600 picture whose thumbnail is expected at 480 x 240, keeping its 2:1
    // shape with the long side bounded to 480.
    const fs::path picture = dir_.path() / "beach.jpg";
    ASSERT_TRUE(solid(QSize(1200, 600), Qt::blue).save(QString::fromStdString(picture.string())));
    // A .png name over 20 bytes of text: it is still a document with a 20-byte subtitle, but no
    // thumbnail, since it does not decode.
    const fs::path broken = dir_.path() / "broken.png";
    { std::ofstream(broken) << "not a picture at all"; }
    const fs::path folder = dir_.path() / "Shots.mov";  // a folder, whatever its name says
    fs::create_directories(folder);
    const TransferPayload link = YouTubeHandoff::stageLink({"dQw4w9WgXcQ", 90});
    // The poster is expected back at its own 320 x 180.
    const QImage poster = solid(QSize(320, 180), Qt::red);

    struct Case {
        const char* what;
        TransferPayload payload;
        QImage poster;
        bool isVideo;
        CardArtwork::Symbol symbol;
        QString title;
        QString subtitle;
        QSize thumbnail;  // empty: none
        bool fit;
    };
    // Subtitles are SI data sizes with one decimal in the current locale. The folder's subtitle
    // comes from the payload's 2'500'000 bytes, not from the empty directory on disk. The link's
    // start at 90 seconds reads 1:30. Only video items fit their thumbnail; photos fill the
    // artwork area instead.
    const std::vector<Case> cases = {
        {"image",
         fileAt(picture),
         {},
         false,
         CardArtwork::Symbol::document,
         "beach.jpg",
         QLocale().formattedDataSize(fs::file_size(picture), 1, QLocale::DataSizeSIFormat),
         QSize(480, 240),
         false},
        {"undecodable",
         fileAt(broken),
         {},
         false,
         CardArtwork::Symbol::document,
         "broken.png",
         QLocale().formattedDataSize(20, 1, QLocale::DataSizeSIFormat),
         QSize(),
         false},
        {"folder",
         TransferPayload{folder, 2'500'000, std::vector<TransferPayload::Entry>{}},
         {},
         false,
         CardArtwork::Symbol::folder,
         "Shots.mov",
         QLocale().formattedDataSize(2'500'000, 1, QLocale::DataSizeSIFormat),
         QSize(),
         false},
        {"video without poster",
         TransferPayload{dir_.path() / "a.mp4", 10, std::nullopt},
         {},
         true,
         CardArtwork::Symbol::film,
         "a.mp4",
         QLocale().formattedDataSize(10, 1, QLocale::DataSizeSIFormat),
         QSize(),
         true},
        {"video with poster", TransferPayload{dir_.path() / "a.mp4", 10, std::nullopt}, poster,
         true, CardArtwork::Symbol::film, "a.mp4",
         QLocale().formattedDataSize(10, 1, QLocale::DataSizeSIFormat), QSize(320, 180), true},
        {"link",
         link,
         {},
         false,
         CardArtwork::Symbol::link,
         "YouTube",
         "Start at 1:30",
         QSize(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto content = CardArtwork::describe(c.payload, c.poster, c.isVideo);
        EXPECT_EQ(content.symbol, c.symbol);
        EXPECT_EQ(content.title, c.title);
        EXPECT_EQ(content.subtitle, c.subtitle);
        // A null thumbnail is compared as an empty QSize, so "none" and a real size share one
        // field.
        EXPECT_EQ(content.thumbnail.isNull() ? QSize() : content.thumbnail.size(), c.thumbnail);
        EXPECT_EQ(content.fitThumbnail, c.fit);
    }
    discard(link);
}

TEST_F(CardArtworkTest, ThumbnailIsTurnedUprightAndBounded) {
    // Stored 600 x 300 with an orientation that stands it up.
    const QString path = QString::fromStdString((dir_.path() / "phone.jpg").string());
    // The rotation is written as orientation metadata, so the stored pixels stay 600 x 300 while a
    // reader that applies it sees 300 x 600.
    QImageWriter writer(path, "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(solid(QSize(600, 300), Qt::green)));
    // After being turned upright, 300 x 600 is bounded to 480 on the long side, scaling by 0.8 to
    // 240 x 480. A bound of 1000 does not enlarge it, so it stays 300 x 600.
    EXPECT_EQ(CardArtwork::thumbnail(path, 480).size(), QSize(240, 480));
    EXPECT_EQ(CardArtwork::thumbnail(path, 1000).size(), QSize(300, 600));
}

TEST_F(CardArtworkTest, PhotosFillTheArtworkAreaAndPostersFitInside) {
    // A very wide picture: cropped to fill for a photo, letterboxed for a video.
    CardArtwork::Content content;
    content.title = QStringLiteral("wide");
    content.thumbnail = solid(QSize(800, 100), Qt::red);
    // A point 4 pixels below the top of the artwork area, centred across it, at scale 1 so points
    // equal pixels. An 800 x 100 picture cropped to fill covers this point with red. Fitted
    // inside, the picture becomes a thin band through the middle, and this point shows the control
    // background.
    const QPoint topOfArea(CardArtwork::kInset + CardArtwork::kArtworkSize.width() / 2,
                           CardArtwork::kInset + 4);
    content.fitThumbnail = false;
    EXPECT_EQ(CardArtwork::render(content, kPalette, 1).pixelColor(topOfArea), QColor(Qt::red));
    content.fitThumbnail = true;
    const QImage fitted = CardArtwork::render(content, kPalette, 1);
    EXPECT_EQ(fitted.pixelColor(topOfArea), kPalette.controlBackground);
    const QPoint middle(CardArtwork::kInset + CardArtwork::kArtworkSize.width() / 2,
                        CardArtwork::kInset + CardArtwork::kArtworkSize.height() / 2);
    EXPECT_EQ(fitted.pixelColor(middle), QColor(Qt::red));
}

TEST_F(CardArtworkTest, LongTitleKeepsItsBeginningAndExtension) {
    // Long enough to overflow the title line, with the extension at the very end, so the fitted
    // title must drop text from the middle.
    const QString title = QStringLiteral(
        "Jahresbericht der Abteilung für Forschung und "
        "Entwicklung – vollständige Fassung mit Anhängen und "
        "allen Tabellen 2026.xlsx");
    const QString fitted = CardArtwork::fittedTitle(title);
    EXPECT_LT(fitted.size(), title.size());
    EXPECT_TRUE(fitted.startsWith(QStringLiteral("Jahresbericht"))) << fitted.toStdString();
    EXPECT_TRUE(fitted.endsWith(QStringLiteral(".xlsx"))) << fitted.toStdString();
    // U+2026 is the horizontal ellipsis that marks the removed part.
    EXPECT_TRUE(fitted.contains(QChar(0x2026)));
    // A title that already fits comes back unchanged.
    EXPECT_EQ(CardArtwork::fittedTitle(QStringLiteral("short.txt")), QStringLiteral("short.txt"));
}

}  // namespace
}  // namespace zephlora
