#include <QCoreApplication>

#include "app/cli.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("zephlora"));
    QCoreApplication::setApplicationName(QStringLiteral("zephlora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEPHLORA_VERSION));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return zephlora::cli::run(arguments);
}
