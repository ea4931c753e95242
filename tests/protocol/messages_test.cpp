/*
 * Checks the JSON form of the transfer messages: Header, Receipt, TransferPayloadEntry and the
 * SendEdge names and helpers. Encoded output is parsed again before it is compared, so key order
 * and spacing do not matter. Decoding accepts unknown keys and null optionals, and throws
 * JsonDecodeError for wrong types, out-of-range numbers, invalid UTF-8 or truncated text. It
 * judges only form, so values that decode here, such as a negative byteCount or an empty path, are
 * left for the receiver to refuse.
 */
#include "protocol/messages.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zephlora {
namespace {

using Transfer::Header;
using Transfer::Receipt;
using Json = nlohmann::json;

TEST(HeaderJson, FileHeaderLeavesAbsentOptionalsOut) {
    // Header fields in order: name, byteCount, edge, folderEntryCount, playback. Absent optionals
    // must be left out, not written as null.
    const Header header{"Report.pdf", 1534, SendEdge::right, std::nullopt, std::nullopt};
    EXPECT_EQ(Json::parse(json::encode(header)),
              Json::parse(R"({"name":"Report.pdf","byteCount":1534,"edge":"right"})"));
}

TEST(HeaderJson, EncodesEveryField) {
    const Header video{"clip.mov", 80000000, SendEdge::top, std::nullopt,
                       PlaybackPosition{7325, 600, true}};
    EXPECT_EQ(Json::parse(json::encode(video)), Json::parse(R"({"name":"clip.mov",
        "byteCount":80000000,"edge":"top",
        "playback":{"value":7325,"timescale":600,"wasPlaying":true}})"));
    const Header folder{"Photos", 2048, SendEdge::left, 3, std::nullopt};
    EXPECT_EQ(Json::parse(json::encode(folder)), Json::parse(R"({"name":"Photos",
        "byteCount":2048,"edge":"left","folderEntryCount":3})"));
}

TEST(HeaderJson, RoundTripsEveryEdge) {
    for (SendEdge edge : kAllSendEdges) {
        // A slash, quotes and a non-ASCII letter must survive encoding and decoding unchanged for
        // every edge.
        const Header header{"a/b \"c\" é", 0, edge, 0, std::nullopt};
        EXPECT_EQ(json::decodeHeader(json::encode(header)), header);
    }
}

struct DecodeCase {
    const char* name;
    std::string text;
    std::optional<Header> expected;  // nothing: a decoding error
    friend void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }
};

class HeaderDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Each case either decodes to exactly the expected Header or throws JsonDecodeError; no other
// exception type passes.
TEST_P(HeaderDecodeTest, Decodes) {
    const auto& param = GetParam();
    if (param.expected) {
        EXPECT_EQ(json::decodeHeader(param.text), *param.expected);
    } else {
        EXPECT_THROW(json::decodeHeader(param.text), JsonDecodeError);
    }
}

const PlaybackPosition kPosition{7325, 600, false};

// Edge names are case-sensitive ("Left" fails). Counts must be integers that fit their type:
// 9223372036854775808 is 2^63, one past int64, and 2147483648 is 2^31, one past int32. A playback
// object must have all three keys, with wasPlaying as a boolean.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderDecodeTest,
    ::testing::Values(
        DecodeCase{"escapedSlash", R"({"name":"a\/b","byteCount":1,"edge":"left"})",
                   Header{"a/b", 1, SendEdge::left, std::nullopt, std::nullopt}},
        DecodeCase{"nullOptionals",
                   R"({"name":"x","byteCount":1,"edge":"bottom","folderEntryCount":null,
                       "playback":null})",
                   Header{"x", 1, SendEdge::bottom, std::nullopt, std::nullopt}},
        DecodeCase{"unknownKeys",
                   R"({"extra":[1,{"y":2}],"name":"x","byteCount":2,"edge":"top",
                       "folderEntryCount":0,"more":null})",
                   Header{"x", 2, SendEdge::top, 0, std::nullopt}},
        DecodeCase{"playback",
                   R"({"name":"x","byteCount":2,"edge":"right",
                       "playback":{"value":7325,"timescale":600,"wasPlaying":false}})",
                   Header{"x", 2, SendEdge::right, std::nullopt, kPosition}},
        DecodeCase{"negativeCountDecodes", R"({"name":"x","byteCount":-1,"edge":"right"})",
                   Header{"x", -1, SendEdge::right, std::nullopt, std::nullopt}},
        DecodeCase{"unknownEdge", R"({"name":"x","byteCount":1,"edge":"Left"})", std::nullopt},
        DecodeCase{"edgeNotString", R"({"name":"x","byteCount":1,"edge":0})", std::nullopt},
        DecodeCase{"missingName", R"({"byteCount":1,"edge":"left"})", std::nullopt},
        DecodeCase{"nullName", R"({"name":null,"byteCount":1,"edge":"left"})", std::nullopt},
        DecodeCase{"missingByteCount", R"({"name":"x","edge":"left"})", std::nullopt},
        DecodeCase{"fractionalCount", R"({"name":"x","byteCount":1.5,"edge":"left"})",
                   std::nullopt},
        DecodeCase{"countAsString", R"({"name":"x","byteCount":"1","edge":"left"})", std::nullopt},
        DecodeCase{"countBeyondInt64",
                   R"({"name":"x","byteCount":9223372036854775808,"edge":"left"})", std::nullopt},
        DecodeCase{"playbackMissingKey",
                   R"({"name":"x","byteCount":1,"edge":"left","playback":{"value":1,
                       "timescale":600}})",
                   std::nullopt},
        DecodeCase{"timescaleBeyondInt32",
                   R"({"name":"x","byteCount":1,"edge":"left","playback":{"value":1,
                       "timescale":2147483648,"wasPlaying":true}})",
                   std::nullopt},
        DecodeCase{"wasPlayingAsNumber",
                   R"({"name":"x","byteCount":1,"edge":"left","playback":{"value":1,
                       "timescale":600,"wasPlaying":1}})",
                   std::nullopt},
        DecodeCase{"array", R"(["name","x"])", std::nullopt},
        DecodeCase{"truncated", R"({"name":"x","byteCount":1,"edge":"left")", std::nullopt},
        DecodeCase{"notUtf8", "{\"name\":\"\xff\",\"byteCount\":1,\"edge\":\"left\"}",
                   std::nullopt},
        DecodeCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiptJson, EmptyObjectIsAReceiptWithoutName) {
    EXPECT_EQ(json::encode(Receipt{}), "{}");
    // A null savedName decodes the same as a missing one.
    EXPECT_EQ(json::decodeReceipt("{}"), Receipt{});
    EXPECT_EQ(json::decodeReceipt(R"({"savedName":null})"), Receipt{});
}

TEST(ReceiptJson, NameRoundTripsAndExtraKeysAreIgnored) {
    EXPECT_EQ(Json::parse(json::encode(Receipt{"Report (2).pdf"})),
              Json::parse(R"({"savedName":"Report (2).pdf"})"));
    EXPECT_EQ(json::decodeReceipt(R"({"other":1,"savedName":"a\/b"})"), Receipt{"a/b"});
    // A savedName of the wrong type, or a top-level null, fails decoding instead of being read as
    // absent.
    EXPECT_THROW(json::decodeReceipt(R"({"savedName":5})"), JsonDecodeError);
    EXPECT_THROW(json::decodeReceipt("null"), JsonDecodeError);
}

TEST(EntryJson, ByteCountTellsFilesFromSubfolders) {
    // A missing byteCount marks a subfolder, while a byteCount of 0 marks an empty file.
    const TransferPayloadEntry folder{{"sub"}, std::nullopt};
    const TransferPayloadEntry empty{{"sub", "empty.txt"}, 0};
    EXPECT_EQ(Json::parse(json::encode(folder)), Json::parse(R"({"path":["sub"]})"));
    EXPECT_EQ(Json::parse(json::encode(empty)),
              Json::parse(R"({"path":["sub","empty.txt"],"byteCount":0})"));
    EXPECT_EQ(json::decodeEntry(R"({"path":["sub"]})"), folder);
    // A null byteCount still marks a folder, and extra keys are ignored.
    EXPECT_EQ(json::decodeEntry(R"({"path":["sub"],"byteCount":null,"x":true})"), folder);
    EXPECT_EQ(json::decodeEntry(R"({"byteCount":0,"path":["sub","empty.txt"]})"), empty);
    // Decoding takes what it is given; the receiver judges the path.
    EXPECT_EQ(json::decodeEntry(R"({"path":[]})"), (TransferPayloadEntry{{}, std::nullopt}));
}

TEST(EntryJson, MalformedEntriesAreDecodingErrors) {
    // In order: missing path, path not an array, a non-string component, a null path, and
    // byteCount as a string.
    for (const char* text : {R"({"byteCount":1})", R"({"path":"sub"})", R"({"path":["a",1]})",
                             R"({"path":null})", R"({"path":["a"],"byteCount":"1"})"}) {
        EXPECT_THROW(json::decodeEntry(text), JsonDecodeError) << text;
    }
}

TEST(SendEdgeJson, NamesAndHelpers) {
    EXPECT_EQ(toString(SendEdge::left), "left");
    EXPECT_EQ(toString(SendEdge::bottom), "bottom");
    EXPECT_EQ(sendEdgeFromString("top"), SendEdge::top);
    EXPECT_EQ(sendEdgeFromString("up"), std::nullopt);
    EXPECT_TRUE(isHorizontal(SendEdge::right));
    EXPECT_FALSE(isHorizontal(SendEdge::top));
    // Top gives -1 and right gives +1.
    EXPECT_EQ(directionSign(SendEdge::top), -1.0);
    EXPECT_EQ(directionSign(SendEdge::right), 1.0);
}

}  // namespace
}  // namespace zephlora
