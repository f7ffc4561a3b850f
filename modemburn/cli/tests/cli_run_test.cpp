// modemburn-cli run as a process against emulated modems.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "engine_fixture.h"
#include "serial.h"

namespace {

struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the program with the arguments; interruptAfterMs > 0 sends SIGINT after that long.
CliResult runCli(const std::vector<std::string>& args, int interruptAfterMs = 0) {
    int outPipe[2], errPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(errPipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        std::vector<char*> argv{const_cast<char*>(CLI_PROGRAM)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(CLI_PROGRAM, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (interruptAfterMs > 0) {
        usleep(static_cast<useconds_t>(interruptAfterMs) * 1000);
        kill(pid, SIGINT);
    }
    CliResult run;
    auto drain = [](int fd) {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        close(fd);
        return text;
    };
    run.out = drain(outPipe[0]);
    run.err = drain(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliRun : public ::testing::Test {
  protected:
    void SetUp() override {
        addBytes(&image, 0, 6000, 11);
        hex = bench.hexPath("image.hex");
        writeHexFile(hex, image);
    }
    ModemBench bench;
    ImageBytes image;
    std::string hex;
};

TEST_F(CliRun, UpdatesEveryPortAndReportsEach) {
    bench.add(1);
    bench.add(2);
    ASSERT_TRUE(bench.start());
    CliResult r = runCli({"-p", "1,2", "-r", "57600", "-f", hex});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "COM1 : Update successful\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "COM2 : Update successful\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "2 of 2 updated successfully\n")) << r.out;
    EXPECT_TRUE(flashHolds(bench.flash(1), image));
    EXPECT_TRUE(flashHolds(bench.flash(2), image));
    EXPECT_EQ(bench.settled(1).agreedRate, 57600);
}

TEST_F(CliRun, AFailedPortMakesTheExitCodeOne) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    CliResult r = runCli({"-p", "1,9", "-f", hex});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "COM1 : Update successful\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "COM9 : Unable to open port\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "1 of 2 updated successfully\n")) << r.out;
}

TEST_F(CliRun, JsonLinesForProgressAndResults) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    CliResult r = runCli({"--json", "-p", "1", "-f", hex});
    EXPECT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    std::string line;
    int progress = 0, results = 0, summaries = 0;
    while (std::getline(lines, line)) {
        auto j = nlohmann::json::parse(line);  // every line is one object
        std::string event = j["event"];
        progress += event == "progress";
        results += event == "result";
        summaries += event == "summary";
        if (event == "result") {
            EXPECT_EQ(j["text"], "Update successful");
        }
    }
    EXPECT_GT(progress, 2);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(summaries, 1);
}

TEST_F(CliRun, InterruptAbortsEveryJobAndReportsIt) {
    ModemPortOptions silent;
    silent.noReady = true;  // probing would go on for 15 seconds
    bench.add(1, silent);
    bench.add(2, silent);
    ASSERT_TRUE(bench.start());
    auto t = std::chrono::steady_clock::now();
    CliResult r = runCli({"-p", "1,2", "-f", hex}, 2000);
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "COM1 : Aborted by user\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "COM2 : Aborted by user\n")) << r.out;
    EXPECT_LT(s.count(), 10) << "stopped at the next event, not at the end of probing";
    SerialPort again;
    EXPECT_EQ(urs_OpenPort(&again, "\\\\.\\COM1"), 0) << "the port was released";
    urs_ClosePort(&again);
}

TEST(CliUsage, BadUsageAndHelp) {
    CliResult bad = runCli({"-p", "1"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(contains(bad.err, "no image file given")) << bad.err;
    EXPECT_TRUE(contains(bad.err, "Usage: modemburn-cli")) << bad.err;
    EXPECT_TRUE(bad.out.empty());
    CliResult help = runCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(contains(help.out, "COM_PORT_DIR"));
}

}  // namespace
