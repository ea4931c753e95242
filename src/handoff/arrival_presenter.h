#pragma once

#include "protocol/received_file.h"

namespace zephlora {

// What the Receiver asks of the panel that announces an item that has arrived.
class ArrivalPresenter {
public:
    virtual ~ArrivalPresenter() = default;
    virtual void show(const ReceivedFile& file) = 0;
};

}  // namespace zephlora
