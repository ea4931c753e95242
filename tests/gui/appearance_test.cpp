// How the application learns the desktop's light or dark preference and the palettes it puts on
// for it. A private dbus-daemon with a stand-in portal plays the desktop.
#include "ui/appearance.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>

#include <optional>
#include <ostream>
#include <string>

#include "gui/gui_application.h"
#include "gui/readability.h"
#include "gui/settings_portal.h"
#include "support/event_loop.h"
#include "support/private_session_bus.h"
#include "support/scratch.h"
#include "ui/fusion_palette.h"

namespace zephlora {
namespace {

using Scheme = Appearance::Scheme;
using test_support::contrast;
using test_support::PrivateSessionBus;
using test_support::ScopedEnv;
using test_support::SettingsPortal;
using test_support::waitUntil;

// Hears the portal's announcements on this process's own connection to the session bus, where
// the application listens too.
class AnnouncementEar : public QObject {
    Q_OBJECT
public:
    // connect returns false if the match cannot be added, and the test asserts this before relying
    // on count.
    AnnouncementEar() {
        connected = QDBusConnection::sessionBus().connect(
            QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"),
            this, SLOT(heard(QDBusMessage)));
    }
    bool connected = false;
    // Rises by one for each SettingChanged message this connection receives.
    int count = 0;

public slots:
    void heard(const QDBusMessage&) { ++count; }
};

// Gives each optional scheme a fixed name, so EXPECT_STREQ prints readable values on failure.
const char* nameOf(std::optional<Scheme> scheme) {
    if (!scheme)
        return "none";
    return *scheme == Scheme::dark ? "dark" : "light";
}

// Wraps a value in a D-Bus variant; nesting the call twice gives the double wrapping the Read case
// expects.
QVariant wrapped(const QVariant& value) {
    return QVariant::fromValue(QDBusVariant(value));
}

// Only an unsigned 1 or 2 gives a scheme, bare or inside one or two QDBusVariant layers. Zero,
// other unsigned values, signed numbers, text and an empty variant give none.
TEST(AppearanceReading, PortalValues) {
    const struct {
        const char* what;
        QVariant value;
        std::optional<Scheme> expected;
    } cases[] = {
        {"prefer dark", QVariant(1u), Scheme::dark},
        {"prefer light", QVariant(2u), Scheme::light},
        {"no preference", QVariant(0u), std::nullopt},
        {"a value of a later portal", QVariant(3u), std::nullopt},
        {"as ReadOne and the signal send it", wrapped(1u), Scheme::dark},
        {"as Read sends it, wrapped twice", wrapped(wrapped(2u)), Scheme::light},
        {"a signed number", wrapped(1), std::nullopt},
        {"text", wrapped(QStringLiteral("1")), std::nullopt},
        {"nothing", QVariant(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(nameOf(Appearance::fromPortal(c.value)), nameOf(c.expected));
    }
}

// The override ignores case and surrounding whitespace and names only dark or light; anything else
// gives no wish. The GTK theme reads dark for Adwaita:dark and Adwaita-dark and light otherwise,
// including Darkly and an empty value.
TEST(AppearanceReading, OverrideAndGtkTheme) {
    const struct {
        const char* text;
        std::optional<Scheme> asked;  // as ZEPHLORA_APPEARANCE
        Scheme gtk;
    } cases[] = {
        {"dark", Scheme::dark, Scheme::light},
        {" Light\n", Scheme::light, Scheme::light},
        {"DARK", Scheme::dark, Scheme::light},
        {"dim", std::nullopt, Scheme::light},
        {"", std::nullopt, Scheme::light},
        {"Adwaita:dark", std::nullopt, Scheme::dark},
        {"Adwaita-dark", std::nullopt, Scheme::dark},
        {"Adwaita:light", std::nullopt, Scheme::light},
        {"Darkly", std::nullopt, Scheme::light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(nameOf(Appearance::fromOverride(QString::fromUtf8(c.text))), nameOf(c.asked));
        EXPECT_STREQ(nameOf(Appearance::fromGtkTheme(QString::fromUtf8(c.text))), nameOf(c.gtk));
    }
}

// A colour with its alpha laid over an opaque one, as it is drawn.
QColor over(const QColor& top, const QColor& under) {
    // Per channel this is top × a + under × (1 − a). For example, black at alpha 0.5 over white
    // gives grey at 0.5.
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a),
                            top.greenF() * a + under.greenF() * (1 - a),
                            top.blueF() * a + under.blueF() * (1 - a));
}

// A palette factory, its printed name, and whether isDarkPalette should call its result dark.
struct PaletteCase {
    const char* name;
    QPalette (*make)();
    bool dark;
};

// gtest prints a parameter through PrintTo in failure messages, so only the name appears.
void PrintTo(const PaletteCase& c, std::ostream* out) {
    *out << c.name;
}

class FusionPaletteTest : public ::testing::TestWithParam<PaletteCase> {};

// In the Active and Inactive groups, each ink is blended over its ground and must reach the listed
// contrast ratio. Disabled pairs must reach at least 2, yet stay below two-thirds of the active
// pair's contrast.
TEST_P(FusionPaletteTest, EveryRolePairReads) {
    const QPalette palette = GetParam().make();
    EXPECT_EQ(isDarkPalette(palette), GetParam().dark);
    const struct {
        QPalette::ColorRole ink, ground;
        double needed;
    } pairs[] = {
        {QPalette::WindowText, QPalette::Window, 7},
        {QPalette::Text, QPalette::Base, 7},
        {QPalette::Text, QPalette::AlternateBase, 7},
        {QPalette::ButtonText, QPalette::Button, 7},
        {QPalette::HighlightedText, QPalette::Highlight, 3.5},
        {QPalette::ToolTipText, QPalette::ToolTipBase, 7},
        {QPalette::Link, QPalette::Base, 4.5},
        {QPalette::LinkVisited, QPalette::Base, 4.5},
        {QPalette::PlaceholderText, QPalette::Base, 3},
        {QPalette::Highlight, QPalette::Window, 2},
        // Fusion draws frames and bevels in these: they must show on the button.
        {QPalette::Dark, QPalette::Button, 1.3},
        {QPalette::Shadow, QPalette::Button, 1.5},
    };
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        for (const auto& pair : pairs) {
            SCOPED_TRACE(testing::Message()
                         << "group " << group << ", role " << pair.ink << " on " << pair.ground);
            const QColor ground = palette.color(group, pair.ground);
            // The ground must be opaque, since over() blends onto it as if it were.
            EXPECT_EQ(ground.alpha(), 255);
            EXPECT_GE(contrast(over(palette.color(group, pair.ink), ground), ground), pair.needed);
        }
    }
    // Disabled text looks disabled, and can still be read.
    for (const auto& [ink, ground] : {std::pair{QPalette::WindowText, QPalette::Window},
                                      {QPalette::Text, QPalette::Base},
                                      {QPalette::ButtonText, QPalette::Button}}) {
        SCOPED_TRACE(testing::Message() << "disabled role " << ink << " on " << ground);
        const QColor under = palette.color(QPalette::Disabled, ground);
        const double disabled = contrast(palette.color(QPalette::Disabled, ink), under);
        EXPECT_GE(disabled, 2.0);
        EXPECT_LT(disabled, contrast(palette.color(QPalette::Active, ink),
                                     palette.color(QPalette::Active, ground)) /
                                1.5);
    }
}

// The naming lambda gives the instances the suffixes light and dark.
INSTANTIATE_TEST_SUITE_P(Schemes, FusionPaletteTest,
                         ::testing::Values(PaletteCase{"light", &lightFusionPalette, false},
                                           PaletteCase{"dark", &darkFusionPalette, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One desktop setup: the portal's answer and methods, GTK_THEME, an optional override, the scheme
// expected at start, and whether a later portal change should flip the palette.
struct DesktopCase {
    const char* name;
    std::optional<uint> portal;  // the portal's color-scheme; none: no portal runs
    SettingsPortal::Methods methods;
    const char* gtkTheme;
    const char* asked;  // ZEPHLORA_APPEARANCE, when set
    Scheme expected;
    bool followsChanges;
};

void PrintTo(const DesktopCase& c, std::ostream* out) {
    *out << c.name;
}

class AppearanceDesktopTest : public ::testing::TestWithParam<DesktopCase> {
protected:
    // The test is skipped rather than failed when the private bus cannot start, or when this
    // process's session bus is not the private one.
    void SetUp() override {
        if (!bus_.failure().empty())
            GTEST_SKIP() << bus_.failure();
        test_support::guiApplication();
        if (!bus_.isSessionBus())
            GTEST_SKIP() << "this process settled on another session bus: run the test alone";
    }

    // Reads the palette actually applied to the application, not the Appearance object's scheme,
    // so the check covers what windows draw.
    static bool applicationIsDark() { return isDarkPalette(QGuiApplication::palette()); }

    PrivateSessionBus bus_;
};

TEST_P(AppearanceDesktopTest, ReadsThePreferenceAndFollowsItsChanges) {
    const DesktopCase& c = GetParam();
    ScopedEnv gtk("GTK_THEME", c.gtkTheme);
    std::optional<ScopedEnv> wish;
    if (c.asked)
        wish.emplace("ZEPHLORA_APPEARANCE", c.asked);
    std::optional<SettingsPortal> portal;
    // No portal is registered when the case has no portal value, so Appearance has to decide
    // without any answer.
    if (c.portal) {
        portal.emplace(bus_.address(), *c.portal, c.methods);
        ASSERT_TRUE(portal->isRegistered());
    }

    Appearance appearance;
    // isSettled turns true once the preference is decided; the wait is bounded at five seconds.
    ASSERT_TRUE(waitUntil([&] { return appearance.isSettled(); }, 5000));
    EXPECT_STREQ(nameOf(appearance.scheme()), nameOf(c.expected));
    EXPECT_EQ(applicationIsDark(), c.expected == Scheme::dark);
    if (!portal)
        return;

    // The portal is moved to the opposite of the expected scheme, 1 for dark and 2 for light, so
    // any reaction shows in the palette.
    const bool toDark = c.expected == Scheme::light;
    AnnouncementEar ear;
    ASSERT_TRUE(ear.connected);
    portal->change(toDark ? 1 : 2);
    if (c.followsChanges) {
        EXPECT_TRUE(waitUntil([&] { return applicationIsDark() == toDark; }, 5000));
        EXPECT_STREQ(nameOf(appearance.scheme()), toDark ? "dark" : "light");
        // And back once more: nothing is applied only the first time.
        portal->change(toDark ? 2 : 1);
        EXPECT_TRUE(waitUntil([&] { return applicationIsDark() != toDark; }, 5000));
    } else {
        // Once this process has the announcement, the application had its chance to hear it: one
        // message is handed to every listener on the connection together.
        ASSERT_TRUE(waitUntil([&] { return ear.count > 0; }, 5000));
        // Posted events are delivered so that any reaction the application queued for the signal
        // has run before the scheme is checked as unchanged.
        QCoreApplication::sendPostedEvents();
        EXPECT_STREQ(nameOf(appearance.scheme()), nameOf(c.expected));
        EXPECT_EQ(applicationIsDark(), c.expected == Scheme::dark);
    }
}

using Methods = SettingsPortal::Methods;
// The cases cover a portal preferring dark or light, no preference falling back to GTK_THEME, and
// a portal with only ReadOne. They also cover no portal at all, and an override that beats the
// portal and stops it following changes while an unknown override is ignored.
INSTANTIATE_TEST_SUITE_P(
    Desktops, AppearanceDesktopTest,
    ::testing::Values(
        DesktopCase{"PortalPrefersDark", 1u, Methods::both, "", nullptr, Scheme::dark, true},
        DesktopCase{"PortalPrefersLight", 2u, Methods::both, "Adwaita:dark", nullptr, Scheme::light,
                    true},
        DesktopCase{"NoPreferenceFallsBackToGtkTheme", 0u, Methods::both, "Adwaita:dark", nullptr,
                    Scheme::dark, true},
        DesktopCase{"PortalWithOnlyReadOne", 1u, Methods::readOneOnly, "", nullptr, Scheme::dark,
                    true},
        DesktopCase{"NoPortalGtkDarkTheme", std::nullopt, Methods::both, "Adwaita-dark", nullptr,
                    Scheme::dark, false},
        DesktopCase{"NoPortalNoTheme", std::nullopt, Methods::both, "", nullptr, Scheme::light,
                    false},
        DesktopCase{"OverrideBeatsThePortal", 1u, Methods::both, "", "light", Scheme::light, false},
        DesktopCase{"UnknownOverrideIsIgnored", 1u, Methods::both, "", "dim", Scheme::dark, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A portal that is slow to answer holds a window back only briefly; its late answer still
// counts.
TEST(AppearanceSlowPortal, WaitsBrieflyThenTakesTheLateAnswer) {
    PrivateSessionBus bus;
    if (!bus.failure().empty())
        GTEST_SKIP() << bus.failure();
    test_support::guiApplication();
    if (!bus.isSessionBus())
        GTEST_SKIP() << "this process settled on another session bus: run the test alone";
    ScopedEnv gtk("GTK_THEME", "");
    SettingsPortal portal(bus.address(), 1);
    ASSERT_TRUE(portal.isRegistered());
    // Replies stay held until release(), so Appearance cannot settle from the portal meanwhile.
    portal.holdAnswers();

    Appearance appearance;
    QObject context;
    int shown = 0;
    QElapsedTimer clock;
    clock.start();
    // whenSettled waits at most 200 ms before running the action anyway. The lower bound of 150 ms
    // allows for timer slack, and until then the palette stays light.
    appearance.whenSettled(std::chrono::milliseconds(200), &context, [&] { ++shown; });
    ASSERT_TRUE(waitUntil([&] { return shown > 0; }, 5000));
    EXPECT_GE(clock.elapsed(), 150);
    EXPECT_FALSE(appearance.isSettled());
    EXPECT_FALSE(isDarkPalette(QGuiApplication::palette()));
    // Confirms the question reached the portal, so the answer released next is its reply.
    ASSERT_TRUE(waitUntil([&] { return portal.questions() > 0; }, 5000));

    // The held answer of 1 then settles the appearance and turns the palette dark, after the
    // action has already run.
    portal.release();
    ASSERT_TRUE(waitUntil([&] { return appearance.isSettled(); }, 5000));
    EXPECT_TRUE(isDarkPalette(QGuiApplication::palette()));
    EXPECT_EQ(shown, 1) << "the action runs once, not again when the answer comes";

    // Once settled, the action runs at once.
    appearance.whenSettled(std::chrono::milliseconds(200), &context, [&] { ++shown; });
    EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace zephlora

#include "appearance_test.moc"
