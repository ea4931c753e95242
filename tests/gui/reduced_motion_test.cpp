// How the desktop's wish for less motion is read from each source.
#include "ui/reduced_motion.h"

#include <QDBusVariant>

#include <gtest/gtest.h>

namespace zephlora {
namespace {

// A setting as the portal's Read method delivers it: in one variant more than the signal.
QVariant asRead(const QVariant& value) {
    // The Read method's reply nests the value in two QDBusVariants, so the readers must unwrap
    // both layers.
    return QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value))));
}

// Optional wishes are turned into names so that EXPECT_STREQ failures show readable values.
const char* nameOf(std::optional<bool> wish) {
    return !wish ? "no wish" : *wish ? "reduce" : "animate";
}

// The cases show the override text is trimmed and read case-insensitively; empty or unrecognised
// text gives no wish.
TEST(ReducedMotionReading, Override) {
    const struct {
        const char* text;
        std::optional<bool> wish;
    } cases[] = {
        {"1", true},    {" On\n", true},  {"TRUE", true},     {"0", false},
        {"off", false}, {"false", false}, {"", std::nullopt}, {"maybe", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(nameOf(ReducedMotion::fromOverride(QString::fromUtf8(c.text))),
                     nameOf(c.wish));
    }
}

// Only a real boolean counts: false animations mean reduce, while the string "false" and the
// number 0 give no wish.
TEST(ReducedMotionReading, GnomeEnableAnimations) {
    const struct {
        const char* what;
        QVariant value;
        std::optional<bool> wish;
    } cases[] = {
        {"animations off", QVariant(false), true},
        {"animations on", QVariant(true), false},
        {"as Read gives it", asRead(QVariant(false)), true},
        {"not a boolean", QVariant(QStringLiteral("false")), std::nullopt},
        {"a number", QVariant(0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(nameOf(ReducedMotion::fromGnome(c.value)), nameOf(c.wish));
    }
}

// Only a factor of 0 means reduce; 0.25 and 1.0 still animate, and a boolean is not read as a
// number.
TEST(ReducedMotionReading, KdeAnimationSpeedFactor) {
    const struct {
        const char* what;
        QVariant value;
        std::optional<bool> wish;
    } cases[] = {
        {"instant", QVariant(0.0), true},
        {"normal", QVariant(1.0), false},
        {"faster", QVariant(0.25), false},
        {"as Read gives it", asRead(QVariant(0.0)), true},
        {"a boolean", QVariant(true), std::nullopt},
        {"not a number", QVariant(QStringLiteral("fast")), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(nameOf(ReducedMotion::fromKde(c.value)), nameOf(c.wish));
    }
}

}  // namespace
}  // namespace zephlora
