// Base64 of UTF-8 text and back (see Utf8Base64); the same as ConvertUtil.
#pragma once

#include "kit/Utf8Base64.h"

namespace QuorvelKit {

class StringConvertUtil : public Utf8Base64 {};

}  // namespace QuorvelKit
