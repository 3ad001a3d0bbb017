/*
 * Runs a child process with its standard input and output on two pipes and talks to it in
 * lockstep. A command goes out as one line, and the caller then blocks until one line comes back
 * or the child closes its output. The destructor ends the input first and then waits for the
 * child, so the child must exit at end of input.
 */
#pragma once

// A second program of a test, driven line by line: each command a line on its standard input, each
// answer a line on its standard output.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace devicehost::daemon::test {

class LinePeer {
public:
    // `program` started with the environment of the test (plus `extra`).
    explicit LinePeer(const std::string& program, std::vector<std::string> extra = {})
    {
        int in[2], out[2];
        // Close-on-exec keeps these descriptors out of the child; only the copies on 0 and 1
        // survive. Otherwise the child would hold the write end of its own input and never see it
        // end.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extra.begin(), extra.end());
        // Pointers are taken only once env is complete, as growing it could move the strings.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        commands_ = ::fdopen(in[1], "w");
        answers_ = ::fdopen(out[0], "r");
    }
    ~LinePeer()
    {
        std::fclose(commands_);
        std::fclose(answers_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    LinePeer(const LinePeer&) = delete;
    LinePeer& operator=(const LinePeer&) = delete;

    // Sends one command and returns its answer's words after the first.
    std::vector<std::string> ask(const std::string& command)
    {
        // An answer "ok 7 12" gives {"7", "12"}; a lone word and a closed output both give an
        // empty result.
        std::fprintf(commands_, "%s\n", command.c_str());
        std::fflush(commands_);
        char line[4096] = {};
        if (!std::fgets(line, sizeof line, answers_))
            return {};
        std::istringstream words(line);
        std::vector<std::string> result;
        std::string word;
        words >> word;
        while (words >> word)
            result.push_back(word);
        return result;
    }
    // With that answer, index 1 gives 12; a missing word gives UINT32_MAX.
    uint32_t number(const std::string& command, size_t index = 0)
    {
        const auto words = ask(command);
        return index < words.size() ? uint32_t(std::stoul(words[index])) : UINT32_MAX;
    }

    pid_t pid() const { return pid_; }
    void kill()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Already reaped, so the destructor must not wait for this pid again.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    FILE* commands_ = nullptr;
    FILE* answers_ = nullptr;
};

} // namespace devicehost::daemon::test
