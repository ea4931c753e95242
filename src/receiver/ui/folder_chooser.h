#pragma once

#include <QPointer>

#include <QFileDialog>

namespace zephlora {

class Receiver;

// The chooser behind "Change Save Folder…": a free-standing window (the desktop's own folder
// chooser where the platform offers one, else Qt's) that opens on the current save folder, lets
// the user make new folders, and makes the chosen folder the save folder. Cancelling changes
// nothing. One at a time: asked again while it is open, it comes to the front.
class FolderChooser {
public:
    static constexpr const char* kMessage =
        "Choose where the shelf\u2019s Save and Open actions put received items.";
    static constexpr const char* kPrompt = "Use Folder";

    FolderChooser() = default;
    FolderChooser(const FolderChooser&) = delete;
    FolderChooser& operator=(const FolderChooser&) = delete;
    ~FolderChooser();

    void show(Receiver* receiver);
    QFileDialog* dialog() const { return dialog_; }

private:
    QPointer<QFileDialog> dialog_;
};

}  // namespace zephlora
