// Decodes a VAG sample file image (48-byte header, then 16-byte blocks of the console's 4-bit
// ADPCM) into mono 16-bit PCM and its sample rate.
#pragma once

#include <cstdint>
#include <vector>

// False when the image is not a VAG (null, shorter than 48 bytes, wrong magic): then nothing is
// written. True otherwise, also with no samples; the header's data size never makes the decoder
// read or reserve past the image.
bool decodeVag(const uint8_t* data, uint32_t size, std::vector<int16_t>& pcm, uint32_t& sampleRate);
