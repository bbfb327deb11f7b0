#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// One note of the notes page: a plain value record.
struct Note
{
    QString id;          // also the item data of the note's list row
    QString title;
    QString content;     // full text, with line breaks
    QString imageUrl;    // one picture, may be empty
    QStringList images;  // several pictures, may be empty
    QDateTime time;      // when the note was written
    int likes = 0;
    int comments = 0;
};
