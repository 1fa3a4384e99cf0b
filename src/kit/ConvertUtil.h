// Base64 of UTF-8 text and back (see Utf8Base64).
#pragma once

#include "kit/Utf8Base64.h"

namespace QuorvelKit {

class ConvertUtil : public Utf8Base64 {};

}  // namespace QuorvelKit
