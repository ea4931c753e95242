#pragma once

#include <QString>

#include <optional>
#include <variant>
#include <vector>

#include "platform/tcp.h"
#include "protocol/messages.h"
#include "protocol/uuid.h"

// The values people type on the command line, read leniently but never guessed.
namespace zephlora::cli::values {

// HOST:PORT, with an IPv6 host in brackets: [::1]:5000.
std::optional<tcp::Endpoint> parseAddress(const QString& text);

// Seconds ("12.5", "1:02:05", "2:05.25") or VALUE/TIMESCALE, either followed by "/paused".
// Seconds become units of 1/600 s, the common video timescale.
std::optional<PlaybackPosition> parsePlayback(const QString& text);

// A pairing code as pasted: spaces, tabs and line breaks anywhere are dropped.
QString compactCode(const QString& text);

// Which of `ids` the user means by `text`: a unique prefix of the upper-case form (hyphens and
// case as the user likes). `ambiguous` when several match.
struct NoMatch {};
struct Ambiguous {};
using IdMatch = std::variant<NoMatch, Ambiguous, Uuid>;
IdMatch matchId(const std::vector<Uuid>& ids, const QString& text);

// The shortest prefix length, at least `minimum`, that tells every id in `ids` apart.
int uniquePrefixLength(const std::vector<Uuid>& ids, int minimum = 8);

}  // namespace zephlora::cli::values
