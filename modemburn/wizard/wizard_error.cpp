/*
 * Maps wizard error codes to their fixed texts and holds the current code.
 */
#include "wizard_error.h"

#include <cstdio>

WizardError::WizardError()
    : texts_{
          {0, "No Error"},
          {1, "ERROR: Program cancelled by user"},
          {2, "ERROR: No Hex Files Available for Update"},
          {3, "ERROR: No valid devices detected"},
          {4, "ERROR: Devices detected were not the correct model"},
          {5, "ERROR: Devices detected were not the same build"},
          {6, "ERROR: Devices detected were not the correct model and build"},
          {7, "ERROR: No hex files for given model"},
          {8, "ERROR: No hex files for given build"},
          {9, "ERROR: Timeout attempting to identify devices!!"},
          {100, "INTERNAL ERROR: No hex file available."},
          {101, "INTERNAL ERROR: No devices selected."},
      } {}

std::string WizardError::Text(int32_t code) const {
    // The table is keyed by 16-bit codes; a wider code must not alias one of them.
    if (code >= 0 && code <= 0xFFFF) {
        auto it = texts_.find(static_cast<uint16_t>(code));
        if (it != texts_.end()) return it->second;
    }
    // 48 bytes hold the prefix and any int, for example "ERROR: Unknown error -2147483648".
    char text[48];
    std::snprintf(text, sizeof text, "ERROR: Unknown error %d", static_cast<int>(code));
    return text;
}

void WizardError::SetError(int32_t code, std::string* text) {
    *text = Text(code);
    // A code missing from the table still becomes the code; only its text falls back.
    code_ = code;
}
