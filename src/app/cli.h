#pragma once

#include <QStringList>

#include <functional>
#include <optional>

#include "platform/tcp.h"
#include "protocol/messages.h"
#include "protocol/transfer_payload.h"
#include "sender/mac_sender.h"

// The command-line face of zephlora: each command drives the same controllers as the windows.
// Every command returns 0 on success and 1 with the error text on standard error.
namespace zephlora::cli {

int run(const QStringList& arguments);
// True for a command name (or an option such as --help) rather than a file to open.
bool isCommand(const QString& word);

int receive(const QStringList& arguments);
int send(const QStringList& arguments);
int code(const QStringList& arguments);
int pair(const QStringList& arguments);
int peers(const QStringList& arguments);
int select(const QStringList& arguments);
int forget(const QStringList& arguments);
int shelf(const QStringList& arguments);
int link(const QStringList& arguments);
int card(const QStringList& arguments);

// How `send` and `link` deliver an item.
struct Delivery {
    MacSender::Destination destination = MacSender::Destination::Mac;
    std::optional<tcp::Endpoint> address;  // skips discovery
    double waitSeconds = 10;               // how long to look for the peer
    SendEdge edge = SendEdge::right;
    std::optional<PlaybackPosition> playback;
};
// Prepares the item through a send controller and sends it, printing its messages.
int deliver(const Delivery& how, const QString& name,
            std::function<TransferPayload(const StageProgress& progress)> build);

// HOST:PORT (an IPv6 host in brackets).
std::optional<tcp::Endpoint> parseAddress(const QString& text);
// "computer" (or "mac"), "windows", "iphone".
std::optional<MacSender::Destination> parseDestination(const QString& text);

}  // namespace zephlora::cli
