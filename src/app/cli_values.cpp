/*
 * Parses what the command line hands over: addresses, playback positions, pairing codes and Shelf
 * id prefixes, each giving nullopt or a no-match value for text it cannot read rather than
 * guessing. uniquePrefixLength chooses how much of each id to show so that matchId can later
 * resolve what the user types back.
 */
#include "app/cli_values.h"

#include <QRegularExpression>

#include <cmath>

namespace zephlora::cli::values {

namespace {

// Units per second for positions given as plain seconds.
constexpr int kSecondsTimescale = 600;

// "[[H:]M:]S[.fraction]"; minutes and seconds below 60 once a larger unit is given.
std::optional<double> parseSeconds(const QString& text) {
    // Hours and minutes are optional: "90" is 90 s and "1:02:05" is 3725 s, while "1:75" fails
    // because seconds must stay below 60 once minutes are given.
    static const QRegularExpression pattern(
        QStringLiteral("^(?:(?:(\\d+):)?(\\d+):)?(\\d+(?:\\.\\d+)?)$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const bool hasHours = !match.captured(1).isEmpty();
    const bool hasMinutes = !match.captured(2).isEmpty();
    const double hours = match.captured(1).toDouble();
    const double minutes = match.captured(2).toDouble();
    const double seconds = match.captured(3).toDouble();
    if ((hasMinutes && seconds >= 60) || (hasHours && minutes >= 60))
        return std::nullopt;
    const double total = hours * 3600 + minutes * 60 + seconds;
    // Far beyond any video, and well inside what 64-bit units of 1/600 s hold.
    if (!std::isfinite(total) || total > 1e12)
        return std::nullopt;
    return total;
}

QString hexOnly(const QString& text) {
    QString out = text;
    out.remove(QLatin1Char('-'));
    return out.toUpper();
}

}  // namespace

std::optional<tcp::Endpoint> parseAddress(const QString& text) {
    // A bracketed host may hold colons, a bare one may not: "[::1]:5000" gives host ::1, while
    // "::1:5000" fails. Up to five digits pass the pattern, so the range check drops 0 and 65536
    // to 99999.
    static const QRegularExpression pattern(
        QStringLiteral("^(?:\\[([^\\]]+)\\]|([^:\\[\\]]+)):(\\d{1,5})$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const uint port = match.captured(3).toUInt();
    if (port == 0 || port > 65535)
        return std::nullopt;
    const QString host = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    return tcp::Endpoint{host.toStdString(), static_cast<std::uint16_t>(port)};
}

std::optional<PlaybackPosition> parsePlayback(const QString& text) {
    QStringList parts = text.split(QLatin1Char('/'));
    bool playing = true;
    // /paused counts only after a value, so "paused" alone is read as seconds and fails.
    if (parts.size() > 1 && parts.last() == QStringLiteral("paused")) {
        playing = false;
        parts.removeLast();
    }
    if (parts.size() == 1) {
        const auto seconds = parseSeconds(parts[0]);
        if (!seconds)
            return std::nullopt;
        // Seconds are rounded to units of 1/600 s: 12.5 gives 7500 at timescale 600.
        return PlaybackPosition{std::llround(*seconds * kSecondsTimescale), kSecondsTimescale,
                                playing};
    }
    if (parts.size() != 2)
        return std::nullopt;
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    // Digits only, so signs and decimals fail, and a number too large fails its conversion check:
    // "3000/1000/paused" gives 3000 at timescale 1000, paused.
    if (!digits.match(parts[0]).hasMatch() || !digits.match(parts[1]).hasMatch())
        return std::nullopt;
    bool valueOk = false;
    bool scaleOk = false;
    const qlonglong value = parts[0].toLongLong(&valueOk);
    const int timescale = parts[1].toInt(&scaleOk);
    if (!valueOk || !scaleOk || timescale <= 0)
        return std::nullopt;
    return PlaybackPosition{value, timescale, playing};
}

QString compactCode(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            out += c;
    }
    return out;
}

IdMatch matchId(const std::vector<Uuid>& ids, const QString& text) {
    // Trimmed, stripped of hyphens and upper-cased before the hex check, so empty text matches
    // nothing.
    const QString wanted = hexOnly(text.trimmed());
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]+$"));
    if (!hex.match(wanted).hasMatch())
        return NoMatch{};
    std::optional<Uuid> found;
    for (const Uuid& id : ids) {
        if (!hexOnly(QString::fromStdString(id.upper())).startsWith(wanted))
            continue;
        // The same id twice is not ambiguous; two different ids with the prefix are.
        if (found && *found != id)
            return Ambiguous{};
        found = id;
    }
    if (!found)
        return NoMatch{};
    return *found;
}

int uniquePrefixLength(const std::vector<Uuid>& ids, int minimum) {
    int length = minimum;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string a = ids[i].upper();
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            const std::string b = ids[j].upper();
            if (a == b)
                continue;
            int common = 0;
            // Each distinct pair needs one character past its common prefix: two ids sharing 9
            // leading characters ask for 10, never below minimum and at most 36.
            while (a[common] == b[common])
                ++common;
            length = std::max(length, common + 1);
        }
    }
    return std::min(length, 36);
}

}  // namespace zephlora::cli::values
