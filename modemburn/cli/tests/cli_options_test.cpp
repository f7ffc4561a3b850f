#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "cli_options.h"

namespace {

CliRequest parse(std::vector<const char*> args) {
    args.insert(args.begin(), "modemburn-cli");
    return cli_ParseArguments(static_cast<int>(args.size()), args.data());
}

TEST(CliArguments, WhatTheArgumentsAskFor) {
    using A = CliRequest::Action;
    const struct {
        std::vector<const char*> args;
        A action;
        int32_t rate;
        std::size_t ports;
        bool json;
    } cases[] = {
        {{"-p", "2,4", "-r", "57600", "-f", "image.hex"}, A::Update, 57600, 2, false},
        {{"-p", "1", "-f", "image.hex"}, A::Update, 115200, 1, false},  // rate defaults
        {{"/P", "6", "/R", "fast", "/F", "x.hex", "--json"}, A::Update, 115200, 1, true},
        {{"-p", "1, 3,5", "-f", "x.hex", "-b"}, A::Update, 115200, 3, false},
        {{"--help"}, A::Help, 115200, 0, false},
        {{"-p", "1", "-f", "x.hex", "-h"}, A::Help, 115200, 0, false},
        {{"-p", "1"}, A::BadUsage, 115200, 1, false},
        {{"-f", "x.hex"}, A::BadUsage, 115200, 0, false},
        {{}, A::BadUsage, 115200, 0, false},
        {{"-p", "", "-f", "x.hex"}, A::BadUsage, 115200, 0, false},
        {{"-p"}, A::BadUsage, 115200, 0, false},
    };
    for (const auto& c : cases) {
        CliRequest r = parse(c.args);
        std::string shown;
        for (const char* a : c.args) shown += std::string(a) + " ";
        EXPECT_EQ(r.action, c.action) << shown;
        if (c.action == A::Help) continue;
        EXPECT_EQ(r.rate, c.rate) << shown;
        EXPECT_EQ(r.devicePaths.size(), c.ports) << shown;
        EXPECT_EQ(r.json, c.json) << shown;
        if (c.action == A::BadUsage) {
            EXPECT_FALSE(r.problem.empty()) << shown;
        }
    }
}

TEST(CliArguments, BootCodeAndPathsComeThrough) {
    CliRequest r = parse({"-p", "3,3", "-f", "x.hex", "-b"});
    EXPECT_EQ(r.info.bootCode, 1);
    EXPECT_EQ(r.info.hexFile, "x.hex");
    ASSERT_EQ(r.devicePaths.size(), 2u);
    EXPECT_EQ(r.devicePaths[0], "\\\\.\\COM3");
    EXPECT_EQ(r.devicePaths[1], "\\\\.\\COM3");
}

TEST(CliDisplay, PortLines) {
    const struct {
        int32_t progress;
        const char* status;
        const char* line;
    } cases[] = {
        {0, "Handshaking", "COM3     [----------]   0%  Handshaking"},
        {50, "Programming", "COM3     [#####-----]  50%  Programming"},
        {100, "Programming Done", "COM3     [##########] 100%  Programming Done"},
        {-5, " ", "COM3     [----------]   0%   "},
        {250, "x", "COM3     [##########] 100%  x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli_PortLine("COM3", c.progress, c.status, 10), c.line) << c.progress;
}

TEST(CliDisplay, JsonLinesAreObjectsWithEscapedTexts) {
    auto p = nlohmann::json::parse(cli_JsonProgress("COM1", 42, "P  42", "Pro\"gramming"));
    EXPECT_EQ(p["event"], "progress");
    EXPECT_EQ(p["progress"], 42);
    EXPECT_EQ(p["status"], "Pro\"gramming");
    auto r = nlohmann::json::parse(cli_JsonResult("COM1", 7, "Unable to open port"));
    EXPECT_EQ(r["result"], 7);
    EXPECT_EQ(r["text"], "Unable to open port");
    auto s = nlohmann::json::parse(cli_JsonSummary(1, 2));
    EXPECT_EQ(s["succeeded"], 1);
    EXPECT_EQ(s["total"], 2);
}

}  // namespace
