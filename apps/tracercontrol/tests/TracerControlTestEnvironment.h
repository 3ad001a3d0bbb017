#pragma once

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// One QApplication for the whole test program, and a runtime folder of the program's own: the
// dialog opens the block "tvBaseAPI" and the window "tvTracerControl" under their real names, and
// other test programs running at the same time have theirs. Processes the tests start inherit
// the folder.
class TracerControlTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* base = std::getenv("XDG_RUNTIME_DIR");
        std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/tracercontrol.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
        dir_ = pattern;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // also when started by hand
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override
    {
        app_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    int argc_ = 1;
    char name_[16] = "tracercontrol";
    char* argv_[2] = {name_, nullptr};
    std::string dir_;
    std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const tracerControlTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new TracerControlTestEnvironment);
