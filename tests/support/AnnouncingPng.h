#pragma once

#include <QByteArray>

namespace ZvTest {

// The pixels of a generated PNG.
enum class PngPixels {
    OneBitGrey,
    SixteenBitRgb, // 16 bits a channel, which a decoder holds in eight bytes a pixel
};

// A PNG of the given size, all black, a few hundred KB at most however large it announces
// itself: its rows are compressed one at a time, never all held. Unless complete, its pixel data
// stops after a few rows: past the header there is nothing a decoder that honours a bound on the
// announced size would ever look at.
QByteArray announcingPng(int width, int height, bool complete = false, PngPixels pixels = PngPixels::OneBitGrey);

} // namespace ZvTest
