#pragma once

#include "core/Message.h"

#include <QString>

// The one line a list shows for a message (a thread row's preview): what its bubble shows, a
// card by its kind and name, a reply by its own text, all on one line.
class MessagePreview
{
public:
    // A list row shows no more of a line than this many UTF-16 units.
    static constexpr int LineUnits = 30;

    // A file's name is cut in its middle to fit LineUnits, so its extension shows.
    static QString line(const Zorvanta::Message &message);
    // The message's own text, whole and with its line breaks: what a search of it matches. A
    // reply that quotes is its own text, not what it quotes.
    static QString text(const Zorvanta::Message &message);
    // What a reply quoting the message names: a text or a reply by its own text, whole; anything
    // else as its row names it (a card by its kind and the title its bubble shows), a file's
    // name whole.
    static QString quoted(const Zorvanta::Message &message);
    // What copying the message takes: what a quote names, but a phone number, an e-mail or a
    // WeChat number by its value alone, as it would be pasted where it is used.
    static QString copied(const Zorvanta::Message &message);
    // Line breaks read as spaces.
    static QString oneLine(QString text);

private:
    // A file's name cut in its middle to nameUnits, or whole when nameUnits is negative.
    static QString line(const Zorvanta::Message &message, int nameUnits);
};
