#pragma once

// What the tests of the example programs share: each program runs as a person would start it, in
// a card-state folder of the test program's own, and its output is read whole.

#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace examples {

// The simulated cards keep their flash and ids per user; the programs a test starts get a folder
// of their own so that test programs running at the same time do not share card state. The
// built-in hardware description is used.
class OwnCardState : public ::testing::Environment {
public:
    explicit OwnCardState(std::string prefix) : Prefix(std::move(prefix)) {}
    void SetUp() override
    {
        const char* base = std::getenv("XDG_STATE_HOME");
        const std::string dir = std::string(base ? base : "/tmp") + "/" + Prefix + std::to_string(::getpid());
        ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
        ::unsetenv("TARVIC_SIM_HARDWARE");
    }

private:
    std::string Prefix;
};

// A program of the build tree named relative to the test program's folder (as the build gives it,
// so that no absolute path is compiled into the test), or by its full path.
inline std::string programPath(const std::string& program)
{
    if (program.empty() || program.front() == '/')
        return program;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / program).lexically_normal().string();
}

struct Outcome {
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Runs the program with the arguments (a shell text) and waits for its end.
inline Outcome runProgram(const std::string& program, const std::string& arguments)
{
    const std::string command = "'" + programPath(program) + "' " + arguments + " 2>&1";
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return outcome;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        outcome.output.append(chunk, n);
    const int status = ::pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A program started with its standard output and error on a pipe that the test reads as it runs.
class RunningProgram {
public:
    RunningProgram(const std::string& name, std::vector<std::string> arguments)
    {
        const std::string program = programPath(name);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_ = out[0];
    }
    ~RunningProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (output_ >= 0)
            ::close(output_);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    const std::string& output() const { return text_; }
    pid_t pid() const { return pid_; }

    // Reads until the output holds `text` (true), or ends, or nothing comes for the time given.
    bool readUntil(const std::string& text, std::chrono::milliseconds quiet = tvtest::guard())
    {
        while (text_.find(text) == std::string::npos)
            if (!readSome(quiet))
                return false;
        return true;
    }
    // Reads to the end of the output: true when it ends, false when nothing comes for the time given.
    bool readToEnd(std::chrono::milliseconds quiet)
    {
        while (!ended_)
            if (!readSome(quiet) && !ended_)
                return false;
        return true;
    }
    // Waits for the program's end; its exit code.
    int wait()
    {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return exitCode_;
    }

private:
    bool readSome(std::chrono::milliseconds quiet)
    {
        pollfd wait{output_, POLLIN, 0};
        if (ended_ || ::poll(&wait, 1, int(quiet.count())) != 1)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        text_.append(chunk, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    bool ended_ = false;
    int exitCode_ = -1;
    std::string text_;
};

} // namespace examples
