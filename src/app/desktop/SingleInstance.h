// One desktop client per data folder: the client is a GTK application whose
// id stands for its data folder, registered on the session bus. A second
// start with the same folder finds the first one there, asks it to bring its
// window to the front, and ends; two clients never share one player's files.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>

namespace app {

// The app's own id, the one its desktop entry and icon are named after.
inline constexpr const char* kApplicationId = "net.quorvel.Client";

// The application id for a data folder: the app's own id for the default
// folder, that id with a suffix made from the folder's absolute path for any
// other, so clients of different folders run side by side.
std::string applicationIdFor(const std::filesystem::path& dataDir, const std::filesystem::path& defaultDataDir);

class SingleInstance {
public:
    // Registers the application. When the session bus cannot be reached the
    // client runs alone without the check (one error line).
    SingleInstance(const std::string& applicationId, std::function<void()> onRaise);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Another client of the same folder runs: this one should end.
    bool anotherRuns() const { return remote_; }
    // Asks the other client to bring its window to the front, and waits
    // until the request has left.
    void raiseTheOther();
    GtkApplication* application() const { return app_; }

private:
    GtkApplication* app_ = nullptr;
    std::function<void()> onRaise_;
    bool remote_ = false;
};

}  // namespace app
