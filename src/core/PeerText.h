#pragma once

#include <QString>

namespace Zorvanta {

// How much of a text a peer sent is ever shown: a label lays its whole text out at every resize,
// so a huge one would freeze the window. Translations, bubbles, names and rows all keep to it.
class PeerText
{
public:
    static constexpr int ShownUnits = 3000;

    // The text's character-safe first ShownUnits UTF-16 units and "…" when it is longer.
    static QString bounded(const QString &text);
    // Its first `lines` lines, within `units` UTF-16 units, cut at a whole character and ended
    // with "…" when anything is left out: what a box shows of a text it cannot scroll.
    static QString excerpt(const QString &text, int units, int lines);

private:
    PeerText() = delete;
};

} // namespace Zorvanta
