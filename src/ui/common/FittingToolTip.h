#pragma once

#include <QString>

class QScreen;

// The tooltip of a text that may be a service's or a peer's whole answer: plain text, wrapped,
// and no more of it than the screen can show, cut at a whole character and ended with "…". A
// taller tooltip would start above the screen's top edge. The whole is in the log.
class FittingToolTip
{
public:
    // The tooltip's rich text for the plain text, on that screen (the primary one when null).
    static QString text(const QString &plain, const QScreen *screen);

private:
    FittingToolTip() = delete;
};
