/*
 * Decides printability from the ICU general category of a code point: the listed categories are
 * rejected and all others accepted.
 */
#include "pyparse/printable.h"

#include <unicode/uchar.h>

namespace pyparse {

bool is_printable(char32_t code) {
  // The ASCII space is itself in Zs, so it has to pass before the switch.
  if (code == U' ') return true;
  switch (u_charType(static_cast<UChar32>(code))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace pyparse
