#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

#include "platform/job_queue.h"
#include "receiver/ui/folder_chooser.h"

namespace zephlora {

class Receiver;
class ReceiverView;

// The Shelf window: the receiver view in a window of its own, 785 by 465. As a panel it is a
// frameless tool window that drops from the tray icon and hides when it loses focus; otherwise
// it is an ordinary window that the user resizes and that remembers its size.
class ShelfWindow : public QObject {
    Q_OBJECT
public:
    enum class Style { panel, window };

    ShelfWindow(Receiver* receiver, Style style, QObject* parent = nullptr);
    ~ShelfWindow() override;

    QQuickWindow* window() const { return window_; }
    ReceiverView* view() const { return view_; }
    // The "Change Save Folder…" chooser while it is open.
    QFileDialog* folderChooser() const { return folderChooser_.dialog(); }
    Style style() const { return style_; }

    // Shows the window and brings it to the front; a panel goes beside `anchor` (the tray
    // icon's rectangle on screen) when that is known.
    void show(const QRect& anchor = {});
    void hide();
    bool isVisible() const;
    // The panel hid itself within the last moments because the focus went elsewhere: a click
    // on the tray icon that caused it should not bring the panel straight back.
    bool justHidByFocusLoss() const;

    // Sets the Qt Quick style, opens addresses through Qt Gui and loads the title font; call
    // once before the first window.
    static void prepareApplication();

signals:
    void quitRequested();

private:
    Receiver* receiver_;
    Style style_;
    ReceiverView* view_;
    std::shared_ptr<JobQueue> decodes_;  // the pictures' decodes, outliving the engine
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QPointer<QQuickWindow> window_;
    QElapsedTimer focusHide_;
    FolderChooser folderChooser_;
};

}  // namespace zephlora
