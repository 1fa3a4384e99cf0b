// The part every shop result shares: its error code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

namespace WWWKit {

class CommonResultDto {
public:
    // 0: the server accepted the call; -1: the result had no "error_code"
    // (or was no JSON object); 0 until SetCommonResult runs.
    std::int32_t errorCode = 0;
    // Declared members of every result that nothing fills or reads.
    std::optional<std::string> app_ver;
    std::optional<std::string> now_time;
    bool is_app_update = false;
    bool is_contents_update = false;

    // Parses the result text and reads "error_code" into errorCode.
    void SetCommonResult(std::optional<std::string_view> json);
};

// Describable, so that object dumps of shop results list these fields.
BOOST_DESCRIBE_STRUCT(CommonResultDto, (), (errorCode, app_ver, now_time, is_app_update, is_contents_update))

}  // namespace WWWKit
