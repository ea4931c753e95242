/*
 * Info-level threshold: preview debug messages stay off unless enabled.
 */
#include "handoff/preview_log.h"

namespace zephlora {

Q_LOGGING_CATEGORY(lcPreview, "zephlora.preview", QtInfoMsg)

}  // namespace zephlora
