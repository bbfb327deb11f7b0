#pragma once

#include <QImage>
#include <QSize>

// How a fetched picture is shown: the box it takes on screen, whether it covers the box (cut
// to its centre) or fits inside it, and the radius of its rounded corners; half the side of a
// square box makes a circle. Pictures are decoded straight at the size this asks for.
struct PictureShape
{
    QSize box;
    bool cover = true;
    qreal radius = 0;
    qreal pixelRatio = 1;

    static PictureShape covering(int side, qreal radius, qreal pixelRatio = 1)
    {
        return PictureShape{QSize(side, side), true, radius, pixelRatio};
    }
    static PictureShape fitting(const QSize &box, qreal radius)
    {
        return PictureShape{box, false, radius, 1};
    }

    // The size, in device pixels, a picture of `source` size is decoded at.
    QSize decodeSize(const QSize &source) const;
    // The picture, decoded at decodeSize(), drawn into its shape. Safe on any thread: pictures
    // are drawn where they are decoded, off the window's thread.
    QImage draw(const QImage &decoded) const;

    bool operator==(const PictureShape &other) const
    {
        return box == other.box && cover == other.cover && qFuzzyCompare(radius + 1, other.radius + 1)
            && qFuzzyCompare(pixelRatio, other.pixelRatio);
    }
};
