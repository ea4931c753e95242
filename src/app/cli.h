#pragma once

#include <QStringList>

// The command-line face of zephlora: each command drives the same controllers as the windows.
// Every command returns 0 on success and 1 with the error text on standard error.
namespace zephlora::cli {

class Invocation;

int run(const QStringList& arguments);

// One per row of the command table (cli_commands.cpp).
int receive(const Invocation& invocation);
int send(const Invocation& invocation);
int code(const Invocation& invocation);
int pair(const Invocation& invocation);
int peers(const Invocation& invocation);
int select(const Invocation& invocation);
int forget(const Invocation& invocation);
int shelf(const Invocation& invocation);
int config(const Invocation& invocation);
int completion(const Invocation& invocation);
int manPage(const Invocation& invocation);

}  // namespace zephlora::cli
