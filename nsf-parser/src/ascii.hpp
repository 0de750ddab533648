#pragma once
// Name comparison as the file's own name lookups do it: ASCII letters match in either case.

#include "base/ascii.hpp"

namespace nsf::detail {

using base::equals_ignoring_ascii_case;

}  // namespace nsf::detail
