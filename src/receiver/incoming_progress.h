#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace zephlora {

// One incoming transfer once its header was accepted: what arrives, from where, how far.
struct IncomingProgress {
    std::uint64_t transfer = 0;  // the receiver's own number for it
    QString name;                // as the sender named it; may hold any character
    QString sender;              // the peer's address
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    bool isFolder = false;

    int percent() const {
        return bytesTotal > 0 ? static_cast<int>(bytesDone * 100 / bytesTotal) : 0;
    }
    friend bool operator==(const IncomingProgress&, const IncomingProgress&) = default;
};

}  // namespace zephlora

Q_DECLARE_METATYPE(zephlora::IncomingProgress)
