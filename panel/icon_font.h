// The panel's icon font (Font Awesome 6 Free Solid 6.1.1) as built into the program: the TTF
// bytes, or none (size 0) when the build found no font.
#pragma once

const unsigned char* gvrIconFontData();
unsigned int gvrIconFontSize();
