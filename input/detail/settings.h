// The switch form of the input settings: on when the value is set and begins with '1'.
#pragma once

namespace input_detail {

inline bool startsWithOne(const char* value) { return value != nullptr && value[0] == '1'; }

}  // namespace input_detail
