// What a device's line needs to see its device come back: inotify on the folder of the
// device's path (or on the nearest folder that exists, when udev has removed
// /dev/serial/by-id with the last link in it), so that a device that comes back at the same
// path is seen at once and no timer runs while it is away.
#pragma once

#include <string>

namespace host {

// Watches for a path to appear (again) or change: a link made or renamed into place, a
// node created, its permissions set by udev. One inotify descriptor, made by arm() and
// closed by disarm(); no timer.
class path_watch {
  public:
    explicit path_watch(const std::string& path) : path_(path) {}
    ~path_watch() { disarm(); }
    path_watch(const path_watch&) = delete;
    path_watch& operator=(const path_watch&) = delete;

    // Starts (or starts again) watching; false with the system's reason when it cannot.
    bool arm(std::string& why);
    void disarm();
    bool armed() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // After the descriptor was readable: true when something happened to the path (it is
    // worth trying to open it now). The watch moves down to a folder that has appeared on
    // the way to the path.
    bool changed();

  private:
    bool watch_nearest();

    std::string path_;
    std::string folder_; // watched
    std::string wanted_; // the name in folder_ on the way to path_
    int fd_ = -1, wd_ = -1;
};

} // namespace host
