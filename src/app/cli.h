#pragma once

#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "platform/tcp.h"
#include "protocol/messages.h"
#include "protocol/transfer_payload.h"
#include "sender/mac_sender.h"

// The command-line face of zephlora: each command drives the same controllers as the windows.
// Every command returns 0 on success and 1 with the error text on standard error.
namespace zephlora::cli {

class Invocation;

int run(const QStringList& arguments);
// True for a command name (or an option such as --help) rather than a file to open.
bool isCommand(const QString& word);

// One per row of the command table (cli_commands.cpp).
int receive(const Invocation& invocation);
int send(const Invocation& invocation);
int link(const Invocation& invocation);
int card(const Invocation& invocation);
int code(const Invocation& invocation);
int pair(const Invocation& invocation);
int peers(const Invocation& invocation);
int select(const Invocation& invocation);
int forget(const Invocation& invocation);
int shelf(const Invocation& invocation);
int config(const Invocation& invocation);
int completion(const Invocation& invocation);
int manPage(const Invocation& invocation);

// How `send` and `link` deliver their items.
struct Delivery {
    MacSender::Destination destination = MacSender::Destination::Mac;
    std::optional<tcp::Endpoint> address;  // skips discovery
    double waitSeconds = 10;               // how long to look for the peer
    SendEdge edge = SendEdge::right;
    std::optional<PlaybackPosition> playback;
};
// One item to deliver.
struct Outgoing {
    QString name;  // as the other side will call it
    std::function<TransferPayload(const StageProgress& progress)> build{};
    QString error{};  // why it cannot even be tried
    // Adds what is known of a failed preparation to the controller's text, when given.
    std::function<QString(const QString& message)> explainRefusal{};
};
// Prepares each item through a send controller and sends it, one after another, printing
// progress and outcomes; a failure that the next item would meet too ends the run.
int deliver(const Delivery& how, std::vector<Outgoing> items);

// "computer" (or "mac"), "windows", "iphone".
std::optional<MacSender::Destination> parseDestination(const QString& text);
// Reads --wait and --address into `how`; the status to return when one is wrong.
std::optional<int> readWhere(const Invocation& invocation, Delivery& how);

}  // namespace zephlora::cli
