#pragma once

// What the tests of the example programs share: each program runs as a person would start it, in
// a card-state folder of the test program's own, and its output is read whole.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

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

struct Outcome {
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Runs the program with the arguments (a shell text) and waits for its end.
inline Outcome runProgram(const std::string& program, const std::string& arguments)
{
    const std::string command = "'" + program + "' " + arguments + " 2>&1";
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

} // namespace examples
