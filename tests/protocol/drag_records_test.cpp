/*
 * Tests the JSON records of a drag preview: DragArtwork's limits on size and JPEG length, and the
 * encode and decode functions for DragPreviewFrame and Transfer::PreviewStart. Optional parts are
 * left out of the encoded JSON when absent and come back as empty optionals. Byte fields travel as
 * base64 strings. Malformed or wrongly shaped input throws JsonDecodeError instead of yielding a
 * partial record.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "protocol/drag_artwork.h"
#include "protocol/drag_preview_frame.h"
#include "protocol/preview_start.h"

namespace zephlora {
namespace {

using Json = nlohmann::json;

DragArtwork artwork(double width, double height, std::size_t jpegBytes) {
    // Fills the JPEG with jpegBytes copies of 0xAB and leaves display empty, so only the size and
    // the byte count vary.
    return {{width, height}, std::vector<std::uint8_t>(jpegBytes, 0xAB), std::nullopt};
}

TEST(DragArtwork, SendableOnlyWithinItsLimits) {
    // 1 and 800 pass for each side, and 1 and 131072 pass for the JPEG length, while 801 on either
    // side, 0.5, NaN, 0 bytes and 131073 bytes fail.
    EXPECT_TRUE(artwork(1, 1, 1).isSendable());
    EXPECT_TRUE(artwork(800, 800, 131072).isSendable());
    EXPECT_FALSE(artwork(801, 300, 100).isSendable());
    EXPECT_FALSE(artwork(300, 801, 100).isSendable());
    EXPECT_FALSE(artwork(0.5, 300, 100).isSendable());
    EXPECT_FALSE(artwork(std::numeric_limits<double>::quiet_NaN(), 300, 100).isSendable());
    EXPECT_FALSE(artwork(300, 300, 0).isSendable());
    EXPECT_FALSE(artwork(300, 300, 131073).isSendable());
}

TEST(DragPreviewFrame, OnlyAPoseEncodesAndDecodesAlone) {
    const DragPreviewFrame frame{DragPose{SendEdge::right, 0.25, 0.5}, std::nullopt, std::nullopt};
    // Comparing parsed JSON instead of text makes key order and spacing irrelevant.
    const Json encoded = Json::parse(json::encode(frame));
    EXPECT_EQ(encoded, Json::parse(R"({"pose":{"edge":"right","fraction":0.25,"anchor":0.5}})"));
    const DragPreviewFrame decoded = json::decodePreviewFrame(encoded.dump());
    EXPECT_EQ(decoded, frame);
    EXPECT_FALSE(decoded.jpeg);
    EXPECT_FALSE(decoded.released);
}

TEST(DragPreviewFrame, EndMarkerIsTheEmptyObject) {
    // A frame with nothing set encodes as {}; decoding treats null fields and unknown keys as
    // absent, giving the same empty frame.
    EXPECT_EQ(json::encode(DragPreviewFrame{}), "{}");
    EXPECT_EQ(json::decodePreviewFrame("{}"), DragPreviewFrame{});
    EXPECT_EQ(json::decodePreviewFrame(R"({"pose":null,"jpeg":null,"other":1})"),
              DragPreviewFrame{});
}

TEST(DragPreviewFrame, FullFrameRoundTrips) {
    const DragPreviewFrame frame{DragPose{SendEdge::bottom, 1, 0},
                                 std::vector<std::uint8_t>{1, 2, 3}, true};
    const Json encoded = Json::parse(json::encode(frame));
    // The three JPEG bytes travel as base64 text, and released appears because it is set.
    EXPECT_EQ(encoded["jpeg"], "AQID");
    EXPECT_EQ(encoded["released"], true);
    EXPECT_EQ(json::decodePreviewFrame(encoded.dump()), frame);
}

TEST(DragPreviewFrame, MalformedFramesFailToDecode) {
    // Each text breaks one rule: an unknown edge, a missing or non-numeric fraction, a pose that
    // is not an object, invalid base64, a non-boolean released, a top-level array, or truncated
    // JSON.
    for (const char* text : {
             R"({"pose":{"edge":"up","fraction":0.5,"anchor":0.5}})",
             R"({"pose":{"edge":"left","anchor":0.5}})",
             R"({"pose":{"edge":"left","fraction":"half","anchor":0.5}})",
             R"({"pose":[1,2]})",
             R"({"jpeg":"not base64!"})",
             R"({"released":"yes"})",
             R"([])",
             R"({"pose":)",
         }) {
        EXPECT_THROW(json::decodePreviewFrame(text), JsonDecodeError) << text;
    }
}

TEST(PreviewStart, RoundTripsWithAndWithoutOptionalParts) {
    Transfer::PreviewStart start{true, *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                                 artwork(428, 300, 4), std::nullopt};
    Json encoded = Json::parse(json::encode(start));
    // The four 0xAB bytes come out as base64 in jpeg, the size as a two-number array, and no
    // display or firstPose key is present.
    EXPECT_EQ(encoded, Json::parse(R"({"preview":true,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",
                                       "artwork":{"size":[428.0,300.0],"jpeg":"q6urqw=="}})"));
    EXPECT_EQ(json::decodePreviewStart(encoded.dump()), start);

    // Setting display and firstPose makes both keys appear, with display nested inside artwork.
    start.artwork.display = DragDisplay{{1512, 982}, 127.5};
    start.firstPose = DragPose{SendEdge::top, 0.2, 0.5};
    encoded = Json::parse(json::encode(start));
    EXPECT_EQ(encoded["artwork"]["display"],
              Json::parse(R"({"size":[1512.0,982.0],"pointsPerInch":127.5})"));
    EXPECT_EQ(encoded["firstPose"], Json::parse(R"({"edge":"top","fraction":0.2,"anchor":0.5})"));
    EXPECT_EQ(json::decodePreviewStart(encoded.dump()), start);
}

TEST(PreviewStart, AHeaderIsNeverAPreviewStart) {
    // A file header, an id that is not a UUID and a size with one number all throw, so none of
    // them can be read as a preview start.
    EXPECT_THROW(json::decodePreviewStart(R"({"name":"a.txt","byteCount":1,"edge":"right"})"),
                 JsonDecodeError);
    EXPECT_THROW(json::decodePreviewStart(
                     R"({"preview":true,"id":"nope","artwork":{"size":[1,1],"jpeg":"AA=="}})"),
                 JsonDecodeError);
    EXPECT_THROW(json::decodePreviewStart(
                     R"({"preview":true,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",
                         "artwork":{"size":[1],"jpeg":"AA=="}})"),
                 JsonDecodeError);
}

}  // namespace
}  // namespace zephlora
