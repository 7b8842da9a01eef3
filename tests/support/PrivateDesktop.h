#pragma once
// An X desktop of the test's own for tests that need a real window manager: Xvfb on a free display
// number of the test's own (XDisplayNumbers.h), then openbox on it, both child processes of the
// test ended when this goes.
// Start it before the application connects to X (Qt learns what the window manager supports when
// it connects). `display()` is empty when no X server could be started.
#include <sys/types.h>

#include <string>
#include <vector>

namespace quorix::test {

class PrivateDesktop {
public:
    // Starts both and points DISPLAY at the server.
    PrivateDesktop();
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    const std::string& display() const { return display_; }
    bool windowManagerReady() const { return windowManagerReady_; }

private:
    class Child {
    public:
        bool start(std::vector<std::string> args);
        bool running() const;
        pid_t pid() const { return pid_; }
        void stop();

    private:
        pid_t pid_ = -1;
    };

    Child xvfb_;
    Child windowManager_;
    std::string display_;
    bool windowManagerReady_ = false;
};

} // namespace quorix::test
