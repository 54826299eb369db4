// The host side of one pad read: gamepad, keyboard, mouse codes and the remote control's keys
// through the control mapping, with the toggle latch.
#pragma once

#include <cstdint>

namespace input_detail {

// buttons comes in as 0xFFFF and loses the bits of held controls; status bytes 4-7 (rx, ry,
// lx, ly) come in at 0x80 and are rewritten where an input decides them.
void readHostPad(bool gamepadUsable, int32_t gamepadIndex, uint16_t& buttons, uint8_t* status);

// A stick value in -1..1 as trunc(v * 127 + 128), limited to 0..255 (NaN gives the centre).
uint8_t stickByteFromAxis(float v);

}  // namespace input_detail
