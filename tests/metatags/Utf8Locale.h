// Runs a test under a UTF-8 process locale, so that code that must work on
// bytes in the "C" locale shows it does whatever locale the process has.
#pragma once

#include <clocale>
#include <string>

#include <gtest/gtest.h>

class Utf8LocaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        saved = previous != nullptr ? previous : "C";
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                utf8 = true;
                break;
            }
        }
    }
    void TearDown() override { std::setlocale(LC_ALL, saved.c_str()); }

    bool utf8 = false;

private:
    std::string saved;
};
