#pragma once

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "protocol/wire_peer.h"

// The short names the transfer tests and their fixtures are written with.
namespace zephlora::Transfer {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wire::Bytes;
using Json = nlohmann::json;

}  // namespace zephlora::Transfer
