/*
 * Checks that stored strings and two desktop settings turn into the right colours, scale, fonts
 * and motion setting, and that unusable strings fall back to a default. Free functions such as
 * storedInterfaceScale read UserDefaults directly, while Theme sits on the same kind of store plus
 * a DesktopAppearance and announces changes through its changed signal. The tests write keys into
 * an in-memory store, so no real preferences are touched, and read back through one of those two
 * paths. Font sizes, spring constants and connection texts are checked as plain functions with no
 * store behind them.
 */
#include "AppAppearance.h"
#include "AppFont.h"
#include "ConnectionStatusText.h"
#include "DesktopAppearance.h"
#include "Theme.h"

#include "platform/UserDefaults.h"



#include <gtest/gtest.h>

namespace nemba {
namespace {

TEST(AppearanceTest, RawValuesAreExactAndAnythingElseIsTheDefault)
{
    auto defaults = UserDefaults::inMemory();
    EXPECT_EQ(storedAccent(*defaults), AppAccent::blue);
    EXPECT_EQ(storedColorScheme(*defaults), AppColorSchemePreference::system);
    EXPECT_EQ(storedInterfaceScale(*defaults), 1.0);

    // Matching is by exact spelling: "huge" gives 1.5, but "Huge" names no step and gives 1.0, the
    // same as an empty string or a missing key.
    const struct
    {
        const char *stored;
        double scale;
    } zooms[] = {{"huge", 1.5}, {"Huge", 1.0}, {"extraSmall", 0.82}, {"largest", 1.7}, {"", 1.0}, {"extraLarge", 1.24}};
    for (const auto &zoom : zooms) {
        defaults->set(appearance::zoomKey, QString::fromLatin1(zoom.stored));
        EXPECT_DOUBLE_EQ(storedInterfaceScale(*defaults), zoom.scale) << zoom.stored;
    }
    defaults->set(appearance::accentKey, QStringLiteral("Purple"));
    EXPECT_EQ(storedAccent(*defaults), AppAccent::blue);
    defaults->set(appearance::accentKey, QStringLiteral("purple"));
    EXPECT_EQ(storedAccent(*defaults), AppAccent::purple);
    defaults->set(appearance::colorSchemeKey, QStringLiteral("DARK"));
    EXPECT_EQ(storedColorScheme(*defaults), AppColorSchemePreference::system);

    // Walking allAccents() covers whatever accents it lists: each raw string must read back to the
    // same accent, and the light and dark colours must differ.
    for (const AppAccent accent : allAccents()) {
        EXPECT_EQ(accentFromRaw(rawValue(accent)), accent);
        EXPECT_NE(accentColor(accent, false), accentColor(accent, true)) << rawValue(accent).toStdString();
    }
}

TEST(AppearanceTest, ZoomStepsClampAtBothEnds)
{
    EXPECT_EQ(zoomStep(AppInterfaceZoom::actual, +1), AppInterfaceZoom::large);
    EXPECT_EQ(zoomStep(AppInterfaceZoom::actual, -1), AppInterfaceZoom::medium);
    EXPECT_EQ(zoomStep(AppInterfaceZoom::largest, +1), AppInterfaceZoom::largest);
    EXPECT_EQ(zoomStep(AppInterfaceZoom::extraSmall, -1), AppInterfaceZoom::extraSmall);
    AppInterfaceZoom zoom = AppInterfaceZoom::extraSmall;
    // Seven steps up from the smallest reach huge and the eighth reaches largest, so there are
    // nine steps in all. Inserting a zoom step shifts this count.
    for (int step = 0; step < 7; ++step)
        zoom = zoomStep(zoom, +1);
    EXPECT_EQ(zoom, AppInterfaceZoom::huge);
    EXPECT_EQ(zoomStep(zoom, +1), AppInterfaceZoom::largest);
}

struct ThemeFixture : ::testing::Test
{
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    DesktopAppearance desktop;
    // Theme is built from references to the two members above it, so it must stay last: members
    // are constructed in this order and destroyed in reverse.
    Theme theme{*defaults, desktop};
};

TEST_F(ThemeFixture, ZoomCommandsAreDisabledAtTheirLimits)
{
    // Reset is off at the actual size, and each end turns off one direction; huge, one below the
    // top, keeps all three on.
    const struct
    {
        AppInterfaceZoom zoom;
        bool in, out, reset;
    } rows[] = {
        {AppInterfaceZoom::largest, false, true, true},
        {AppInterfaceZoom::extraSmall, true, false, true},
        {AppInterfaceZoom::actual, true, true, false},
        {AppInterfaceZoom::huge, true, true, true},
    };
    for (const auto &row : rows) {
        // The key is written without going through the theme, so the answers must come from the
        // store as it is now, not from a value read when the theme was built.
        defaults->set(appearance::zoomKey, rawValue(row.zoom));
        EXPECT_EQ(theme.canZoomIn(), row.in) << rawValue(row.zoom).toStdString();
        EXPECT_EQ(theme.canZoomOut(), row.out);
        EXPECT_EQ(theme.canResetZoom(), row.reset);
    }
    defaults->set(appearance::zoomKey, QStringLiteral("actual"));
    // Two steps from actual pass large and land on extraLarge. The step is stored by name, and the
    // scale of 1.24 follows from that name.
    theme.zoomIn();
    theme.zoomIn();
    EXPECT_EQ(defaults->string(appearance::zoomKey), QStringLiteral("extraLarge"));
    EXPECT_DOUBLE_EQ(theme.scale(), 1.24);
    theme.actualSize();
    EXPECT_DOUBLE_EQ(theme.scale(), 1.0);

    // A stored value that names no step reads as the actual size, and the steps go from there.
    for (const char *unreadable : {"Huge", "1.5", ""}) {
        defaults->set(appearance::zoomKey, QString::fromLatin1(unreadable));
        EXPECT_DOUBLE_EQ(theme.scale(), 1.0) << unreadable;
        // Stepping from the fallback replaces the bad string: "1.5" counts as actual, so the store
        // then holds medium, not a step near 1.5.
        theme.zoomOut();
        EXPECT_EQ(defaults->string(appearance::zoomKey), QStringLiteral("medium")) << unreadable;
    }
    // An integer is no step name either: 3 is not taken as an index, and zooming in goes from
    // actual to large.
    defaults->set(appearance::zoomKey, 3);
    theme.zoomIn();
    EXPECT_EQ(defaults->string(appearance::zoomKey), QStringLiteral("large")) << "a number";
}

TEST_F(ThemeFixture, FollowsEveryWriterAndTheDesktop)
{
    int changed = 0;
    QObject::connect(&theme, &Theme::changed, [&] { ++changed; });
    EXPECT_FALSE(theme.isDark());
    desktop.setPrefersDark(true);
    EXPECT_TRUE(theme.isDark());
    // A choice made elsewhere (another window, another holder of the key) shows at once.
    defaults->set(appearance::colorSchemeKey, QStringLiteral("light"));
    // The desktop still prefers dark here, so an explicit choice outranks it.
    EXPECT_FALSE(theme.isDark());
    theme.setColorSchemeName(QStringLiteral("dark"));
    EXPECT_TRUE(theme.isDark());
    // "System" removes the preference instead of storing a choice.
    theme.setColorSchemeName(QStringLiteral("system"));
    EXPECT_FALSE(defaults->contains(appearance::colorSchemeKey));
    EXPECT_TRUE(theme.isDark());
    theme.setAccentName(QStringLiteral("purple"));
    EXPECT_EQ(theme.accentColor(), accentColor(AppAccent::purple, true));
    EXPECT_FALSE(theme.reduceMotion());
    desktop.setAnimationsEnabled(false);
    EXPECT_TRUE(theme.reduceMotion());
    // One signal for each of the six changes: desktop dark, light, dark, system, accent,
    // animations. The move to system counts although isDark() stays true.
    EXPECT_EQ(changed, 6);
}

TEST(AppFontTest, SizesAndWeightsFollowTheScale)
{
    // Sizes scale without rounding or a lower limit: 6 times 0.82 is 4.92.
    EXPECT_DOUBLE_EQ(AppFont::size(6).resolvedSize(0.82), 4.92);
    EXPECT_DOUBLE_EQ(AppFont::size(6).resolvedSize(1.0), 6);
    EXPECT_DOUBLE_EQ(AppFont::style(TextStyle::body).resolvedSize(1.12), 13 * 1.12);
    EXPECT_DOUBLE_EQ(AppFont::style(TextStyle::footnote).resolvedSize(1.0), 10);
    EXPECT_EQ(AppFont::style(TextStyle::headline).resolvedWeight(), QFont::Bold);
    AppFont regularHeadline = AppFont::style(TextStyle::headline);
    // A weight set on the font replaces the one the style brings, which for headline is bold.
    regularHeadline.weight = QFont::Normal;
    EXPECT_EQ(regularHeadline.resolvedWeight(), QFont::Normal);
    EXPECT_EQ(AppFont::size(6).resolvedWeight(), QFont::Normal);

    AppFont code = AppFont::style(TextStyle::callout);
    code.design = FontDesign::monospaced;
    // callout is 12 at scale 1, so a scale of 1.5 gives 18 pixels.
    const QFont resolved = code.resolved(1.5);
    EXPECT_EQ(resolved.family(), fontFamily::monospaced);
    EXPECT_EQ(resolved.pixelSize(), 18);
    EXPECT_EQ(AppFont::style(TextStyle::body).resolved(1.0).family(), fontFamily::interface);
    // For a unit mass, stiffness is the square of 2π / response and damping is 4π times the
    // damping fraction / response: 0.25 and 0.85 give about 631.7 and 42.7.
    EXPECT_EQ(Theme::springStiffness(0.25), std::pow(2 * M_PI / 0.25, 2));
    EXPECT_DOUBLE_EQ(Theme::springDamping(0.25, 0.85), 4 * M_PI * 0.85 / 0.25);
}

TEST(ConnectionStatusTextTest, NamesTheRouteWhenGiven)
{
    const QString tui = QStringLiteral("TUI");
    EXPECT_EQ(connectionStatusText(std::nullopt, ConnectionTextState::connected), QStringLiteral("Connected"));
    EXPECT_EQ(connectionStatusText(tui, ConnectionTextState::connected), QStringLiteral("Connected via TUI"));
    EXPECT_EQ(connectionStatusText(std::nullopt, ConnectionTextState::connecting), QStringLiteral("Connecting\u2026"));
    EXPECT_EQ(connectionStatusText(tui, ConnectionTextState::connecting), QStringLiteral("Connecting via TUI\u2026"));
    // Unlike the other two states, failure changes its whole wording when a route is given, so the
    // text cannot be built by appending "via" to a fixed start.
    EXPECT_EQ(connectionStatusText(std::nullopt, ConnectionTextState::failed), QStringLiteral("Not connected"));
    EXPECT_EQ(connectionStatusText(QStringLiteral("RPC"), ConnectionTextState::failed),
              QStringLiteral("Could not connect via RPC"));
}

} // namespace
} // namespace nemba
