// A player of the sandbox game: one row of the users table.
#pragma once

#include <cstdint>
#include <string>

namespace sandbox {

struct User {
    std::int64_t id = 0;
    std::string webv_uid;  // the device's web view user id (32 hex digits)
    std::string name;      // character name (UTF-8)
    std::string job;       // job name (UTF-8)
    int level = 1;
    std::int64_t gold = 0;
    std::int64_t service_p = 0;  // service points, bought in the shop
    int life = 1, maxlife = 1;
    int mana = 1, maxmana = 1;
    int reqexp = 1;  // experience the current level requires
    int nextex = 1;  // the part of it still missing
};

}  // namespace sandbox
