#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

// The simulated cards of a test program hosted in this process: `description` (the hardware
// description's JSON) written to a file of the program's own, named before the first card opens.
class SimulatedCardEnvironment : public ::testing::Environment {
public:
    SimulatedCardEnvironment(std::string name, std::string description)
        : name_(std::move(name)), description_(std::move(description))
    {
    }
    void SetUp() override
    {
        const std::string file =
            std::string(::testing::TempDir()) + "/" + name_ + "_" + std::to_string(::getpid()) + ".json";
        std::ofstream(file) << description_;
        ::setenv("TARVIC_SIM_HARDWARE", file.c_str(), 1);
    }

private:
    std::string name_;
    std::string description_;
};
