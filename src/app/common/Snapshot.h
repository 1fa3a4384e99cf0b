// Snapshots: what a scenario's "snapshot" step shows of the running client.
// The only part of the scenario runner that knows the client's classes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"

namespace app {

// The state a snapshot shows: page host values, web view, widgets, panels,
// app state flags, music and effects, stored settings.
nlohmann::ordered_json snapshotScene(engine::Engine& e);
// A snapshot as readable lines: one section per line, wrapped when long.
std::string formatSnapshot(const nlohmann::ordered_json& snapshot);

}  // namespace app
