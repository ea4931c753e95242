/*
 * Checks VideoPresentation, which turns a stored frame size plus an orientation tag or a transform
 * into a displayed size and a rotation without translation, and renders frames upright, scaled
 * down to a largest side. The parameterised cases go through fromMetadata. The plain tests cover
 * make, fromUprightFrame and render, including empty, infinite and zero inputs that must give no
 * result.
 */
#include "media/ui/video_presentation.h"

#include <gtest/gtest.h>

#include <limits>

namespace zephlora {
namespace {

// One orientation tag, the stored frame size, and the displayed size the presentation must report
// for it.
struct OrientationCase {
    const char* tag;
    QSize resolution;
    QSizeF displayed;
};

class VideoPresentationOrientation : public testing::TestWithParam<OrientationCase> {};

// The size is a QSizeF, so it is compared within 1e-9 rather than exactly. No tag may leave a
// translation in the transform.
TEST_P(VideoPresentationOrientation, DisplayedSizeFollowsTheTag) {
    const auto& c = GetParam();
    const auto presentation =
        VideoPresentation::fromMetadata(c.resolution, QString::fromUtf8(c.tag));
    ASSERT_TRUE(presentation.has_value());
    EXPECT_NEAR(presentation->size.width(), c.displayed.width(), 1e-9);
    EXPECT_NEAR(presentation->size.height(), c.displayed.height(), 1e-9);
    EXPECT_EQ(presentation->transform.dx(), 0);
    EXPECT_EQ(presentation->transform.dy(), 0);
}

// Only quarter turns swap the sides: 1920 x 1080 tagged rotate-90 or rotate-270 shows as 1080 x
// 1920, and flip-rotate-90 turns 640 x 480 into 480 x 640. The empty tag, an odd angle and an
// unknown word still give a presentation, at the stored size.
INSTANTIATE_TEST_SUITE_P(
    Tags, VideoPresentationOrientation,
    testing::Values(OrientationCase{"", {1920, 1080}, {1920, 1080}},
                    OrientationCase{"rotate-0", {1920, 1080}, {1920, 1080}},
                    // A portrait phone video: stored landscape, shown standing.
                    OrientationCase{"rotate-90", {1920, 1080}, {1080, 1920}},
                    OrientationCase{"rotate-180", {1920, 1080}, {1920, 1080}},
                    OrientationCase{"rotate-270", {1920, 1080}, {1080, 1920}},
                    OrientationCase{"flip-rotate-90", {640, 480}, {480, 640}},
                    OrientationCase{"rotate-45", {640, 480}, {640, 480}},
                    OrientationCase{"sideways", {640, 480}, {640, 480}}));

// A zero side, a null QSize, an infinite width or a null image each give std::nullopt instead of a
// presentation of no usable size.
TEST(VideoPresentation, EmptyOrInfiniteSizesHaveNoPresentation) {
    EXPECT_FALSE(VideoPresentation::fromMetadata(QSize(0, 1080), u"").has_value());
    EXPECT_FALSE(VideoPresentation::fromMetadata(QSize(), u"rotate-90").has_value());
    EXPECT_FALSE(
        VideoPresentation::make(QSizeF(std::numeric_limits<double>::infinity(), 10), QTransform())
            .has_value());
    EXPECT_FALSE(VideoPresentation::fromUprightFrame(QImage()).has_value());
}

// The transform moves by 1080 and then turns 90 degrees. The move must vanish, while the turn
// still swaps 1920 x 1080 to 1080 x 1920.
TEST(VideoPresentation, TranslationOfTheContainerTransformIsDropped) {
    QTransform moved;
    moved.translate(1080, 0);
    moved.rotate(90);
    const auto presentation = VideoPresentation::make(QSizeF(1920, 1080), moved);
    ASSERT_TRUE(presentation.has_value());
    EXPECT_EQ(presentation->transform.dx(), 0);
    EXPECT_EQ(presentation->size, QSizeF(1080, 1920));
}

// The longer side is cut to maxSide only when it is larger. For example, 3840 x 2160 at 480 is
// scaled by 0.125 to 480 x 270, and 1080 x 1920 by 0.25 to 270 x 480. 320 x 240 and 480 x 480
// already fit, so they stay as they are.
TEST(VideoPresentation, RenderScalesDownButNeverUp) {
    struct Case {
        QSize frame;
        int maxSide;
        QSize expected;
    };
    const Case cases[] = {
        {{1080, 1920}, 480, {270, 480}},
        {{320, 240}, 480, {320, 240}},
        {{3840, 2160}, 480, {480, 270}},
        {{480, 480}, 480, {480, 480}},
    };
    for (const auto& c : cases) {
        QImage frame(c.frame, QImage::Format_RGB32);
        frame.fill(Qt::gray);
        const auto presentation = VideoPresentation::fromUprightFrame(frame);
        ASSERT_TRUE(presentation.has_value());
        EXPECT_EQ(presentation->render(frame, c.maxSide).size(), c.expected)
            << c.frame.width() << "x" << c.frame.height();
    }
}

TEST(VideoPresentation, RenderTurnsAStoredFrameUpright) {
    // A red mark in the top-left corner of a landscape frame tagged "rotate-90" ends up in the
    // top-right corner of the standing picture.
    QImage frame(40, 20, QImage::Format_RGB32);
    frame.fill(Qt::black);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            frame.setPixelColor(x, y, Qt::red);
    const auto presentation = VideoPresentation::fromMetadata(frame.size(), u"rotate-90");
    ASSERT_TRUE(presentation.has_value());
    const QImage upright = presentation->render(frame, 480);
    // The sides swap, from 40 x 20 to 20 x 40, and that size is well under the 480 limit, so no
    // scaling takes place.
    ASSERT_EQ(upright.size(), QSize(20, 40));
    // After a clockwise quarter turn, the 4 x 4 red block at columns 0-3, rows 0-3 lands on
    // columns 16-19, rows 0-3. So (18, 1) is red and (1, 1) stays black.
    EXPECT_EQ(upright.pixelColor(18, 1), QColor(Qt::red));
    EXPECT_EQ(upright.pixelColor(1, 1), QColor(Qt::black));
}

// The presentation is built directly rather than through make. A null image, or a largest side of
// 0, must still yield a null image rather than a picture.
TEST(VideoPresentation, RenderRefusesNothingToDraw) {
    const VideoPresentation presentation{QSizeF(10, 10), QTransform()};
    EXPECT_TRUE(presentation.render(QImage(), 480).isNull());
    QImage frame(10, 10, QImage::Format_RGB32);
    EXPECT_TRUE(presentation.render(frame, 0).isNull());
}

}  // namespace
}  // namespace zephlora
