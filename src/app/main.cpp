#include <QCoreApplication>

#include "app/cli.h"
#include "app/gui/gui_main.h"

int main(int argc, char** argv) {
    // Without arguments zephlora is the tray application; with a command it runs without a
    // window and needs no display.
    if (argc <= 1)
        return zephlora::gui::run(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("zephlora"));
    QCoreApplication::setApplicationName(QStringLiteral("zephlora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEPHLORA_VERSION));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return zephlora::cli::run(arguments);
}
