// The quoted form of a text, used in messages and reprs: see
// pyparse/quoted_text.h for the form and its option.
#pragma once

#include "pyparse/quoted_text.h"

namespace tesvaro::binding {

using pyparse::CombiningMarks;
using pyparse::quoted_form;
using pyparse::quoted_list;

}  // namespace tesvaro::binding
