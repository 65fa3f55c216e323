// The forms are laid out in twips; the screen has 15 twips to the pixel.
#pragma once

namespace nwdemo {

constexpr int TwipsPerPixel = 15;

// To the nearest pixel.
constexpr int Px(int twips) { return (twips + TwipsPerPixel / 2) / TwipsPerPixel; }

}  // namespace nwdemo
