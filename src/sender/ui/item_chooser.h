#pragma once

#include <QDBusConnection>
#include <QUrl>

#include <functional>

class QWindow;

namespace zephlora {

// The send window's chooser of a file or a folder: the desktop's own dialog through the XDG
// desktop portal where one answers, else Qt's.
class ItemChooser {
public:
    static constexpr const char* kMessage = "Choose a file or folder to send.";

    // Offers the chooser over `parent` and calls back with the choice, or with an empty URL
    // when the user cancels.
    using Choose =
        std::function<void(QWindow* parent, bool folder, std::function<void(QUrl)> chosen)>;

    // What the send window calls to choose: the portal on the session bus.
    static Choose make();
    // The same, asking the portal on `bus`.
    static Choose make(QDBusConnection bus);
    // Qt's own dialog, for when no portal answers.
    static Choose dialog();
};

}  // namespace zephlora
