#pragma once

#include <QStringList>

// The command-line face of zephlora: each command drives the same controllers as the windows.
// Every command returns 0 on success and 1 with the error text on standard error.
namespace zephlora::cli {

int run(const QStringList& arguments);

int receive(const QStringList& arguments);
int send(const QStringList& arguments);
int code(const QStringList& arguments);
int pair(const QStringList& arguments);
int peers(const QStringList& arguments);
int select(const QStringList& arguments);
int forget(const QStringList& arguments);
int shelf(const QStringList& arguments);

}  // namespace zephlora::cli
