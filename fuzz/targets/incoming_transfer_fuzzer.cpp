// A whole incoming transfer over an in-memory connection. The input is a sender's script (see
// wire_script.h): its plaintexts are sealed under the fixed secret before they are fed in, so
// that the header, entry and chunk handling behind the cipher is what gets mutated.
//
// Holds after every input: the receiver ends (no hang), an item is placed on the Shelf as the
// receiver places it, as a plain tree of files and folders that reads back under the name the
// receipt gives, and nothing else is left in the Shelf or beside it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "protocol/incoming_transfer.h"
#include "shelf/shelf_storage.h"
#include "support/peer_thread.h"
#include "support/wire_script.h"

namespace fs = std::filesystem;
using namespace zephlora;

namespace {

constexpr Transfer::Timeout kTimeout = std::chrono::seconds(5);

[[noreturn]] void violated(const char* what, const fs::path& path = {}) {
    std::fprintf(stderr, "property violated: %s %s\n", what, path.c_str());
    std::abort();
}

const fs::path& sandbox() {
    static const fs::path root = [] {
        const fs::path base =
            fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "zephlora-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        const fs::path made(pattern);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(sandbox(), ignored);
        });
        return made;
    }();
    return root;
}

// Plays the script as the sender: reads the challenge, then writes every step.
void playSender(const std::vector<fuzz::Step>& steps, fuzz::ConnectionPair& pair) {
    Transfer::Channel channel(pair.far);
    try {
        auto session = Transfer::Session::startAsSender(channel, fuzz::fixedSecret(), kTimeout);
        std::vector<std::uint8_t> zeros;
        for (const fuzz::Step& step : steps) {
            switch (step.kind) {
                case fuzz::Step::Kind::sealed:
                    session.sendSealed(step.data, kTimeout);
                    break;
                case fuzz::Step::Kind::frame:
                    channel.sendFrame(step.data, kTimeout);
                    break;
                case fuzz::Step::Kind::bytes: {
                    const std::span<const std::uint8_t> pieces[1] = {step.data};
                    pair.far->writeAll(pieces, tcp::Clock::now() + kTimeout);
                    break;
                }
                case fuzz::Step::Kind::filler:
                    zeros.resize(std::min(step.length, Transfer::Session::maxPlaintext));
                    session.sendSealed(zeros, kTimeout);
                    break;
            }
        }
    } catch (const std::exception&) {
        // The receiver gave up first; what it did with the input is checked on its side.
    }
    // End of the stream: the receiver sees the sender leave instead of waiting out a deadline.
    ::shutdown(pair.farFd, SHUT_WR);
    try {
        for (;;)
            channel.receiveFrame(kTimeout);  // the receipt, if any, until the receiver closes
    } catch (const std::exception&) {
    }
}

void checkPlainTree(const fs::path& item) {
    const auto status = fs::symlink_status(item);
    if (fs::is_symlink(status) || !(fs::is_regular_file(status) || fs::is_directory(status)))
        violated("placed item is not a plain file or folder", item);
    if (!fs::is_directory(status))
        return;
    for (const auto& entry : fs::recursive_directory_iterator(item)) {
        const auto s = entry.symlink_status();
        if (fs::is_symlink(s) || !(fs::is_regular_file(s) || fs::is_directory(s)))
            violated("placed entry is not a plain file or folder", entry.path());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<fuzz::Step> steps = fuzz::parseScript({data, size});
    const ShelfStorage storage{sandbox() / "Shelf"};

    fuzz::ConnectionPair pair = fuzz::makeConnectionPair();
    static fuzz::PeerThread sender;
    sender.start([&] { playSender(steps, pair); });
    std::optional<ShelfItem> placed;
    const Transfer::PlaceItem place = [&](const fs::path& staged, const ReceivedFile& file) {
        if (staged.parent_path() != storage.root)
            violated("staged outside the Shelf", staged);
        placed = storage.add(staged, file, std::chrono::system_clock::now());
        return placed->payloadURL();
    };
    std::optional<ReceivedFile> received;
    try {
        Transfer::IncomingOptions options;
        options.frameTimeout = kTimeout;
        received =
            Transfer::receiveTransfer(pair.near, fuzz::fixedSecret(), storage.root, place, options);
    } catch (const std::exception&) {
        // Every refusal is an exception; only crashes, hangs and broken properties count.
    }
    sender.wait();

    for (const auto& entry : fs::directory_iterator(sandbox())) {
        if (entry.path() != storage.root)
            violated("created beside the Shelf", entry.path());
    }
    if (received) {
        const std::vector<ShelfItem> items = storage.load();
        if (items.size() != 1 || items.front().receipt.name != received->url.filename() ||
            items.front().payloadURL() != received->url ||
            items.front().receipt.isFolder != received->isFolder)
            violated("the placed item does not read back", received->url);
        checkPlainTree(received->url);
        storage.remove(items.front());
    } else if (placed) {
        storage.remove(*placed);  // placed, but the receipt or a later step failed
    }
    if (fs::exists(storage.root) && !fs::is_empty(storage.root))
        violated("left in the Shelf", fs::directory_iterator(storage.root)->path());
    return 0;
}
