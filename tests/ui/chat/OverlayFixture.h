/*
 * Drives a ScreenshotWidget in tests without a real screen capture or real dialogs. An Overlay
 * installs the synthetic capture, builds the widget on it, gives it scripted prompts and attaches
 * signal spies and a mouse script. A test then calls start(), selects and draws, and reads back
 * either the annotated output or what the widget shows. The free functions compare colours and
 * images and word the differences for failure messages.
 */
#pragma once

#include "ui/chat/ScreenshotWidget.h"

#include "support/MouseScript.h"
#include "support/SyntheticScreenCapture.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <optional>

// One overlay on a synthetic capture, its scripted dialogs and the colour checks its suites share.
namespace ZvTest {

inline const QColor Grey(128, 128, 128);
inline const QColor Red(255, 0, 0);
inline const QColor Blue(0, 0, 255);

// Stands in for the user at the overlay's dialogs and records what was asked.
struct ScriptedPrompts
{
    QStringList textAnswers;
    QList<QColor> colourAnswers;
    QString saveAnswer;
    QStringList asked;

    // The callbacks capture this object's address, so it must neither move nor be destroyed while
    // a widget may still call them.
    ScreenshotWidget::Prompts prompts()
    {
        ScreenshotWidget::Prompts p;
        p.saveFileName = [this](QWidget *, const QString &caption, const QString &proposed, const QString &filter) {
            asked << QStringLiteral("save|%1|%2|%3").arg(caption, proposed, filter);
            // The save answer is reused for every request, whereas the colour and text answers are
            // used up one per request.
            return saveAnswer;
        };
        p.color = [this](const QColor &initial, QWidget *, const QString &title) {
            asked << QStringLiteral("color|%1|%2").arg(title, initial.name());
            // With no answer left the colour is invalid, which is also what QColorDialog returns
            // when cancelled.
            return colourAnswers.isEmpty() ? QColor() : colourAnswers.takeFirst();
        };
        p.text = [this](QWidget *, const QString &title, const QString &label) {
            asked << QStringLiteral("text|%1|%2").arg(title, label);
            return textAnswers.isEmpty() ? QString() : textAnswers.takeFirst();
        };
        return p;
    }
};

// One overlay on a synthetic capture, started, with its parts at hand.
struct Overlay
{
    std::shared_ptr<SyntheticScreenCapture> capture;
    // Declared before the widget so that it is destroyed after it: the widget's prompts point into
    // this member.
    ScriptedPrompts user;
    std::unique_ptr<ScreenshotWidget> widget;
    std::unique_ptr<QSignalSpy> completed;
    std::unique_ptr<QSignalSpy> cancelled;
    std::unique_ptr<MouseScript> mouse;

    // A ratio of 0 takes the screen's own, as a real capture would.
    explicit Overlay(qreal ratio = 0, std::optional<QColor> solid = std::nullopt)
        : capture(SyntheticScreenCapture::install(ratio > 0 ? ratio
                                                            : QGuiApplication::primaryScreen()->devicePixelRatio()))
    {
        // The colour is set before the widget exists and so before any capture it starts.
        if (solid)
            capture->setSolidColour(*solid);
        widget = std::make_unique<ScreenshotWidget>();
        widget->setPrompts(user.prompts());
        completed = std::make_unique<QSignalSpy>(widget.get(), &ScreenshotWidget::screenshotCompleted);
        cancelled = std::make_unique<QSignalSpy>(widget.get(), &ScreenshotWidget::screenshotCancelled);
        mouse = std::make_unique<MouseScript>(widget.get());
    }
    // This body runs before the members are destroyed, so the capture is uninstalled while the
    // widget still exists.
    ~Overlay() { SyntheticScreenCapture::uninstall(); }

    // The constructor does not do this, so a test can still change the capture or the answers
    // first.
    void start() { widget->startScreenshot(); }

    void select(QPoint from, QPoint to) { mouse->drag(from, to); }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(widget.get(), Qt::Key(key), modifiers); }

    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : widget->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QPushButton *colourButton() const
    {
        // Looked up by tooltip rather than by text, unlike the other buttons.
        for (QPushButton *b : widget->findChildren<QPushButton *>())
            if (b->toolTip() == QStringLiteral("颜色"))
                return b;
        return nullptr;
    }
    // Needs the ✓ button to exist, as its parent is taken unchecked.
    QWidget *toolbar() const { return button(QStringLiteral("✓"))->parentWidget(); }
    QLabel *notice() const { return widget->findChild<QLabel *>(); }
    QStringList checkedTools() const
    {
        QStringList checked;
        for (QPushButton *b : widget->findChildren<QPushButton *>())
            if (b->isCheckable() && b->isChecked())
                checked << b->text();
        return checked;
    }

    QImage output() { return widget->getAnnotatedScreenshot(widget->getSelectedRect()).toImage(); }
    QPixmap lastCompleted() const { return completed->isEmpty() ? QPixmap() : completed->last().at(0).value<QPixmap>(); }
    // What the overlay shows, read at a logical point whatever the screen's pixel ratio.
    QColor shownAt(const QImage &shot, QPoint logical) const
    {
        // The grabbed image is in device pixels: at a ratio of 1.5 the logical point (11, 20) is
        // read at (16, 30), the fraction being cut off.
        const qreal ratio = shot.devicePixelRatio();
        return shot.pixelColor(QPoint(int(logical.x() * ratio), int(logical.y() * ratio)));
    }
    QImage shown() const { return widget->grab().toImage(); }
};

// The tolerance is inclusive and applies to each channel, alpha too: with 2, a red of 130 is near
// 128 but 131 is not.
inline bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

// Pixels only: the same colours at the same places, whatever the format and pixel ratio.
inline QImage plain(const QImage &image)
{
    // RGB32 carries no alpha, so transparency plays no part in a later comparison.
    QImage result = image.convertToFormat(QImage::Format_RGB32);
    result.setDevicePixelRatio(1);
    return result;
}

inline QString describe(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Empty when every pixel has the colour, else where the first one differs.
inline QString firstPixelNot(const QImage &image, const QColor &colour)
{
    // Scans row by row, so the first difference is the topmost, then the leftmost. An image
    // without pixels gives the empty result as well.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != colour)
                return QStringLiteral("%1,%2 is %3").arg(x).arg(y).arg(describe(image.pixelColor(x, y)));
    return QString();
}

// Compares the descriptions, so a failure prints readable channel values. The name describe is
// unqualified and must be visible where the macro is used.
#define COMPARE_COLOUR(actual, expected)                                                                               \
    QCOMPARE(describe(QColor(actual)), describe(QColor(expected)))

} // namespace ZvTest
