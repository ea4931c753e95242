/*
 * Builds the two application palettes from fixed tones. Each public function fills a Tones set,
 * and build turns it into a QPalette. It first gives every colour group the same colours, then
 * overrides the disabled group so that disabled controls, text and placeholders are dimmed.
 * isDarkPalette tells the two results apart by comparing window and text lightness.
 */
#include "ui/fusion_palette.h"

#include <QColor>

namespace zephlora {

namespace {

// One appearance's colours; build maps each of them to one or more palette roles.
struct Tones {
    QColor window, windowText, base, alternateBase, button;
    // Fusion's bevels and frames, from the lit edge to the shadow.
    QColor light, midlight, mid, dark, shadow;
    QColor text, disabledText, disabledWindow, highlight, highlightedText, link, linkVisited,
        toolTipBase, toolTipText;
};

QPalette build(const Tones& t) {
    // This constructor and the group-less setColor calls below fill the active, inactive and
    // disabled groups alike. Only the disabled overrides further down make the groups differ.
    QPalette palette(t.windowText, t.button, t.light, t.dark, t.mid, t.text, t.base);
    palette.setColor(QPalette::Window, t.window);
    // Button text takes the text tone, not windowText; in both palettes here the two are the same
    // colour.
    palette.setColor(QPalette::ButtonText, t.text);
    palette.setColor(QPalette::Midlight, t.midlight);
    palette.setColor(QPalette::Shadow, t.shadow);
    palette.setColor(QPalette::AlternateBase, t.alternateBase);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, t.highlight);
    palette.setColor(QPalette::HighlightedText, t.highlightedText);
    palette.setColor(QPalette::Link, t.link);
    palette.setColor(QPalette::LinkVisited, t.linkVisited);
    palette.setColor(QPalette::ToolTipBase, t.toolTipBase);
    palette.setColor(QPalette::ToolTipText, t.toolTipText);
    // Placeholders are the text colour at half opacity; the light palette's black text gives a
    // half-transparent black placeholder.
    QColor placeholder = t.text;
    placeholder.setAlphaF(0.5f);
    palette.setColor(QPalette::PlaceholderText, placeholder);

    // These come after the all-group colours, so they replace them in the disabled group only.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, t.disabledText);
    QColor disabledPlaceholder = t.disabledText;
    disabledPlaceholder.setAlphaF(0.5f);
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, disabledPlaceholder);
    palette.setColor(QPalette::Disabled, QPalette::Base, t.disabledWindow);
    palette.setColor(QPalette::Disabled, QPalette::Button, t.disabledWindow);
    // A disabled selection is drawn in the dim text tone with the window tone on it, so it shows
    // no accent colour.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, t.disabledText);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, t.disabledWindow);
    return palette;
}

}  // namespace

// Grey neutrals with a blue accent. Window, button and the disabled window tone share one grey.
QPalette lightFusionPalette() {
    return build({
        .window = QColor(239, 239, 239),
        .windowText = QColor(0, 0, 0),
        .base = QColor(255, 255, 255),
        .alternateBase = QColor(247, 247, 247),
        .button = QColor(239, 239, 239),
        .light = QColor(255, 255, 255),
        .midlight = QColor(227, 227, 227),
        .mid = QColor(184, 184, 184),
        .dark = QColor(159, 159, 159),
        .shadow = QColor(118, 118, 118),
        .text = QColor(0, 0, 0),
        .disabledText = QColor(150, 150, 150),
        .disabledWindow = QColor(239, 239, 239),
        .highlight = QColor(48, 140, 198),
        .highlightedText = QColor(255, 255, 255),
        .link = QColor(0, 90, 190),
        .linkVisited = QColor(110, 60, 170),
        .toolTipBase = QColor(255, 255, 220),
        .toolTipText = QColor(0, 0, 0),
    });
}

QPalette darkFusionPalette() {
    return build({
        .window = QColor(45, 45, 48),
        .windowText = QColor(236, 236, 238),
        .base = QColor(32, 32, 34),
        .alternateBase = QColor(40, 40, 43),
        .button = QColor(50, 50, 53),
        .light = QColor(75, 75, 79),
        .midlight = QColor(62, 62, 66),
        .mid = QColor(38, 38, 40),
        .dark = QColor(28, 28, 30),
        .shadow = QColor(14, 14, 15),
        .text = QColor(236, 236, 238),
        .disabledText = QColor(125, 125, 130),
        .disabledWindow = QColor(45, 45, 48),
        // The light palette's blue, a step lighter so white text and the window both read.
        .highlight = QColor(58, 130, 206),
        .highlightedText = QColor(255, 255, 255),
        .link = QColor(117, 181, 255),
        .linkVisited = QColor(184, 156, 255),
        .toolTipBase = QColor(60, 60, 64),
        .toolTipText = QColor(236, 236, 238),
    });
}

bool isDarkPalette(const QPalette& palette) {
    // Compares the HSL lightness of the window with that of the window text. Example: the dark
    // palette's window (45, 45, 48) is about 0.18 and its text (236, 236, 238) about 0.93, so the
    // result is true. The light palette's 0.94 against 0 gives false.
    return palette.color(QPalette::Window).lightnessF() <
           palette.color(QPalette::WindowText).lightnessF();
}

}  // namespace zephlora
