#pragma once

#include "core/Message.h"

#include <QString>

// What a message says outside its bubble: the one line a list shows for it (a thread row's
// preview, a search hit), what a reply quoting it names, and its words as a copy or a search
// takes them, each from what its bubble shows.
class MessagePreview
{
public:
    // A list row shows no more of a line than this many UTF-16 units.
    static constexpr int LineUnits = 30;

    // A card by its kind and name, a reply by its own text, all on one line. A file's name is
    // cut in its middle to fit LineUnits, so its extension shows.
    static QString line(const Zorvanta::Message &message);
    // What the message shows, whole and with its line breaks: a text or a reply its own text, a
    // card its lines as its bubble draws them, no value cut. Never what no bubble shows (a
    // picture's address, a JSON key), nor what a reply quotes. A search of it matches these.
    static QString words(const Zorvanta::Message &message);
    // What a reply quoting the message names, and the row a search lists it in: a text or a
    // reply by its own text, whole; anything else as its row names it (a card by its kind and
    // the title its bubble shows), a file's name whole.
    static QString quoted(const Zorvanta::Message &message);
    // What copying the message takes: its words, but a phone number, an e-mail or a WeChat
    // number by its value alone, as it would be pasted where it is used.
    static QString copied(const Zorvanta::Message &message);
    // Line breaks read as spaces.
    static QString oneLine(QString text);

private:
    // A file's name cut in its middle to nameUnits, or whole when nameUnits is negative.
    static QString line(const Zorvanta::Message &message, int nameUnits);
};
