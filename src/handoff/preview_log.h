#pragma once

#include <QLoggingCategory>

namespace zephlora {

// The live drag preview, step by step on both ends: what the sender opened and sent, what the
// receiver accepted and drew. Quiet unless asked for, e.g.
// QT_LOGGING_RULES="zephlora.preview.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcPreview)

}  // namespace zephlora
