/*
 * Parses a result text and keeps only its error code; the parsed dictionary is dropped on return.
 */
#include "net/CommonResultDto.h"

#include "core/Define.h"
#include "net/JSONParser.h"

namespace WWWKit {

void CommonResultDto::SetCommonResult(std::optional<std::string_view> json) {
    const auto dictionary = JSONParser::GetDictJSON(json);
    errorCode = JSONParser::GetDictValInt(dictionary, Define::RESULT_KEY_ERROR_CODE);
}

}  // namespace WWWKit
