// Writes the seed corpus of every fuzz target with the project's own encoders, so that the seeds
// follow the wire and file formats as they change. Usage: zephlora_fuzz_seeds CORPUS-FOLDER
//
// Everything but the sealed frames comes out the same on every run; those carry a random nonce.
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "media/youtube_handoff.h"
#include "platform/crypto.h"
#include "protocol/channel.h"
#include "protocol/messages.h"
#include "protocol/receiver_pairing.h"
#include "protocol/session.h"
#include "sender/mac_connections.h"
#include "shelf/shelf_item.h"
#include "support/wire_script.h"

namespace fs = std::filesystem;
using namespace zephlora;
using Kind = fuzz::Step::Kind;

namespace {

// The root folder, set by main before any seed is written; each seed lands in corpus/target/name.
fs::path corpus;

// Creates the target folder on demand and truncates any existing file, so a rerun replaces the
// seeds rather than appending to them.
void write(const std::string& target, const std::string& name, std::string_view bytes) {
    const fs::path folder = corpus / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Byte-vector overload for scripts, forwarded as a char view.
void write(const std::string& target, const std::string& name,
           const std::vector<std::uint8_t>& bytes) {
    write(target, name, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// Copies bytes into a string so that challenges can be mixed with text payloads and JSON.
std::string asString(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The bytes the channel puts on the wire for these frames.
std::string framed(const std::vector<std::string>& payloads) {
    // The far end is read on a second thread because sendFrame blocks once the socket buffer
    // fills, which the 1000-byte frame plus the others could otherwise cause.
    fuzz::ConnectionPair pair = fuzz::makeConnectionPair();
    std::string wire;
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(pair.farFd, buffer, sizeof buffer, 0);
            // recv returns 0 at end of stream, which ends the loop; an error ends it the same way.
            if (n <= 0)
                break;
            wire.append(buffer, static_cast<std::size_t>(n));
        }
    });
    {
        // The inner scope destroys the channel before pair.near is reset, so every frame has been
        // sent before the reader sees the stream end.
        Transfer::Channel channel(pair.near);
        for (const auto& payload : payloads) {
            channel.sendFrame(
                {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()},
                std::chrono::seconds(5));
        }
    }
    pair.near.reset();  // closes this end: the reader sees the end of the stream
    reader.join();
    return wire;
}

// A challenge as a receiver makes it, with the random part fixed so that the seed is stable.
std::string challenge(std::string_view tag) {
    // makeChallenge puts the tag at the front; every byte after the tag is overwritten with one
    // fixed value.
    Transfer::Challenge bytes = Transfer::makeChallenge(tag);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(tag.size()), bytes.end(), 0x5A);
    return asString(bytes);
}

// Only the name and byte count are set; the other fields keep their defaults unless a caller
// changes them.
Transfer::Header header(std::string name, std::int64_t byteCount) {
    Transfer::Header h;
    h.name = std::move(name);
    h.byteCount = byteCount;
    return h;
}

// A nullopt byte count is used below for subfolder entries, and a number for file entries.
TransferPayloadEntry entry(std::vector<std::string> path, std::optional<std::int64_t> byteCount) {
    return TransferPayloadEntry{std::move(path), byteCount};
}

ReceiverPairing pairing(std::uint8_t first) {
    ReceiverPairing p{*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), {}};
    for (std::uint8_t i = 0; i < 32; ++i)
        p.secret.push_back(static_cast<std::uint8_t>(first + i));
    return p;
}

// JSON seeds for the three message decoders: a file header, a folder header with an entry count
// and an edge, a header with playback, both entry shapes, and receipts with and without a name.
void messages() {
    Transfer::Header file = header("Report.pdf", 5000);
    Transfer::Header folder = header("Photos", 7);
    folder.folderEntryCount = 3;
    folder.edge = SendEdge::top;
    Transfer::Header video = header("clip.mov", 1000);
    video.edge = SendEdge::left;
    video.playback = PlaybackPosition{7325, 600, true};
    write("header", "file", json::encode(file));
    write("header", "folder", json::encode(folder));
    write("header", "playback", json::encode(video));

    write("entry", "subfolder", json::encode(entry({"a", "b"}, std::nullopt)));
    write("entry", "file", json::encode(entry({"a", "b.txt"}, 3)));

    write("receipt", "saved", json::encode(Transfer::Receipt{"Report 2.pdf"}));
    // A receipt with no name is the refused case.
    write("receipt", "refused", json::encode(Transfer::Receipt{}));
}

void streams() {
    // frame_reader seeds are exactly the channel's output, so the length prefixes match whatever
    // framing Channel currently uses.
    write("frame_reader", "one", framed({json::encode(header("Report.pdf", 5))}));
    write("frame_reader", "several",
          framed({challenge(Transfer::kTagProtocol2), "hello", std::string(1000, 'x')}));

    // The receiver's side as the sender reads it: challenge, then the receipt.
    for (const auto& [name, tag] : {std::pair{"protocol2", Transfer::kTagProtocol2},
                                    std::pair{"live", Transfer::kTagLivePose}}) {
        std::vector<std::uint8_t> script;
        // The handshake target sends the first record raw as the challenge, then seals each later
        // sealed record under it, starting at sequence 1.
        fuzz::appendStep(script, Kind::frame, challenge(tag));
        fuzz::appendStep(script, Kind::sealed, json::encode(Transfer::Receipt{"Report.pdf"}));
        write("handshake", name, script);
    }
    std::vector<std::uint8_t> refused;
    fuzz::appendStep(refused, Kind::frame, challenge(Transfer::kTagProtocol2));
    fuzz::appendStep(refused, Kind::sealed, json::encode(Transfer::Receipt{}));
    write("handshake", "refused", refused);

    // Sealed boxes as they arrive, behind the byte that gives their position.
    const std::string tagged = challenge(Transfer::kTagProtocol2);
    // The leading byte holds the sequence; the associated data ties the box to the tagged
    // challenge and to that position, for example sequence 3 puts 3 in the last of its 40 bytes.
    const auto sealedAt = [&](std::uint8_t sequence, const std::string& plaintext) {
        const auto aad = fuzz::associatedData(
            {reinterpret_cast<const std::uint8_t*>(tagged.data()), tagged.size()}, sequence);
        std::vector<std::uint8_t> out{sequence};
        const auto box = crypto::seal(
            fuzz::fixedSecret(), aad,
            {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
        out.insert(out.end(), box.begin(), box.end());
        return out;
    };
    write("sealed_frame", "header", sealedAt(0, json::encode(header("Report.pdf", 5))));
    // An empty plaintext leaves only the seal's overhead after the sequence byte.
    write("sealed_frame", "empty", sealedAt(3, ""));
}

void transfers() {
    // Each incoming_transfer seed is a sender script; the header's byteCount equals the chunk
    // bytes that follow, for example 5 for "hello".
    const auto script = [](const std::string& name, auto build) {
        std::vector<std::uint8_t> bytes;
        build(bytes);
        write("incoming_transfer", name, bytes);
    };
    script("small-file", [](auto& s) {
        fuzz::appendStep(s, Kind::sealed, json::encode(header("Report.pdf", 5)));
        fuzz::appendStep(s, Kind::sealed, std::string_view("hello"));
    });
    script("empty-file", [](auto& s) {
        fuzz::appendStep(s, Kind::sealed, json::encode(header("empty.txt", 0)));
    });
    script("file-of-two-chunks", [](auto& s) {
        // 262144 + 10 = 262154 bytes: the filler seals 262144 zeros, followed by the ten digits.
        fuzz::appendStep(s, Kind::sealed, json::encode(header("clip.bin", 262144 + 10)));
        fuzz::appendFiller(s, 262144);
        fuzz::appendStep(s, Kind::sealed, std::string_view("0123456789"));
    });
    script("playback", [](auto& s) {
        Transfer::Header video = header("clip.mov", 4);
        video.playback = PlaybackPosition{600, 600, false};
        fuzz::appendStep(s, Kind::sealed, json::encode(video));
        fuzz::appendStep(s, Kind::sealed, std::string_view("moov"));
    });
    // Four entries, matching folderEntryCount 4: the folder "a", "a/b.txt" with 3 bytes, the empty
    // "a/empty", and "c.txt" with 4 bytes. The header's 7 is 3 + 4.
    script("folder", [](auto& s) {
        Transfer::Header folder = header("Photos", 7);
        folder.folderEntryCount = 4;
        fuzz::appendStep(s, Kind::sealed, json::encode(folder));
        fuzz::appendStep(s, Kind::sealed, json::encode(entry({"a"}, std::nullopt)));
        fuzz::appendStep(s, Kind::sealed, json::encode(entry({"a", "b.txt"}, 3)));
        fuzz::appendStep(s, Kind::sealed, std::string_view("abc"));
        // A zero-byte file entry is followed by no chunk; the next record is already the next
        // entry.
        fuzz::appendStep(s, Kind::sealed, json::encode(entry({"a", "empty"}, 0)));
        fuzz::appendStep(s, Kind::sealed, json::encode(entry({"c.txt"}, 4)));
        fuzz::appendStep(s, Kind::sealed, std::string_view("defg"));
    });
    script("empty-folder", [](auto& s) {
        // Zero entries and zero bytes: the header alone is the whole transfer.
        Transfer::Header folder = header("Nothing", 0);
        folder.folderEntryCount = 0;
        fuzz::appendStep(s, Kind::sealed, json::encode(folder));
    });
}

// FuzzedDataProvider's strings: a backslash doubles itself, and a backslash before anything
// else ends the string.
std::string components(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        for (char c : part) {
            out.push_back(c);
            if (c == '\\')
                out.push_back('\\');
        }
        out += "\\ ";
    }
    return out;
}

void files() {
    // One seed per entry_path concern: nested components, dot components, and control characters
    // including a C1 one.
    write("entry_path", "nested", components({"Photos", "2024", "IMG 0001.jpg"}));
    write("entry_path", "dots", components({".hidden", "..", "a"}));
    write("entry_path", "controls", components({"\x1B]0;title\x07 red.txt", "c1\u0085"}));

    const ReceiverPairing own = pairing(0);
    write("pairing_code", "code", own.code());
    // A pasted code with a no-break space and a space in front and CRLF behind.
    write("pairing_code", "pasted", "\u00A0 " + own.code() + "\r\n");

    MacConnections connections;
    connections.remember(SavedMac{"Studio", pairing(0)});
    connections.remember(SavedMac{"Office \u00B7 2", pairing(64)});
    write("saved_peers", "mac-connections.json", json::encode(connections));
    // The same two peers written again with no selection.
    connections.selectedID.reset();
    write("saved_peers", "no-selection.json", json::encode(connections));
    write("saved_peers", "receiver.json", json::encode(own));

    ShelfItem::Receipt receipt{"Report.pdf", 787654321.5, false, std::nullopt};
    write("shelf_receipt", "file", receipt.encode());
    receipt = {"clip.mov", 787654321.25, false, PlaybackPosition{7325, 600, true}};
    write("shelf_receipt", "playback", receipt.encode());
    // The folder seed sets the third field to true; the first two seeds set it to false.
    receipt = {"Photos", 1.0, true, std::nullopt};
    write("shelf_receipt", "folder", receipt.encode());
}

void links() {
    // The same video with and without a start time, used both as links and inside shortcut files.
    const YouTubeHandoff plain{"dQw4w9WgXcQ", std::nullopt};
    const YouTubeHandoff timed{"dQw4w9WgXcQ", 90};
    write("link", "watch", plain.watchURL());
    write("link", "watch-at", timed.watchURL());
    // The URL embedded in surrounding text, followed by a full stop.
    write("link", "pasted", "Look at this: " + timed.watchURL() + ". Great, isn't it?");
    // A start-time string on its own, not a URL.
    write("link", "start-time", std::string_view("1h2m3s"));
    write("shortcut", "plain.webloc", YouTubeHandoff::Shortcut{plain.watchURL()}.encode());
    write("shortcut", "timed.webloc", YouTubeHandoff::Shortcut{timed.watchURL()}.encode());
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the corpus folder; anything else prints the usage and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    corpus = argv[1];
    // Each group writes its own target folders, so the order only requires corpus to be set first.
    messages();
    streams();
    transfers();
    files();
    links();
    return 0;
}
