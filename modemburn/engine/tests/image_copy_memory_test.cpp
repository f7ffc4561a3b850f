// A copy that cannot get its memory says so, as a memory failure, never as a bad line. The copy
// is made in a child process whose address space is capped just above what it uses.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "image_copy.h"
#include "update_codes.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve more address space than any cap
#else
constexpr bool kSanitized = false;
#endif

// The process's address space now, in bytes.
long long addressSpace() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long long kib = 0;
    while (status >> key)
        if (key == "VmSize:" && status >> kib) return kib * 1024;
    return -1;
}

TEST(ImageCopyMemory, NoMemoryIsReportedAsSuchAndSendsNothing) {
    if (kSanitized) GTEST_SKIP() << "address-space caps do not work under a sanitizer";
    const auto path = std::filesystem::temp_directory_path() /
                      ("image_copy_memory_" + std::to_string(::getpid()) + ".hex");
    {
        std::ofstream file(path, std::ios::binary);
        const std::string line = ":10000000000102030405060708090A0B0C0D0E0F78\n";
        for (int i = 0; i < (64 << 20) / static_cast<int>(line.size()); ++i) file << line;
        file << ":00000001FF\n";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const long long now = addressSpace();
        const rlimit cap{static_cast<rlim_t>(now + (16 << 20)),
                         static_cast<rlim_t>(now + (16 << 20))};
        if (now < 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(10);
        const ImageCopyPtr copy = ImageCopy::load(path.string());
        int code = 0;
        if (copy->loadResult() != IMAGE_NO_MEMORY) code |= 1;
        if (copy->problem().find("memory") == std::string::npos) code |= 2;
        if (copy->check().verdict != HEX_CHECK_OK) code |= 4;  // never a bad line
        if (copy->updateResult() != UR_HEX_OPEN_FAILED || copy->usable()) code |= 8;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::filesystem::remove(path);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 not a memory failure, 2 no words, 4 a bad line, "
                                         "8 usable or a wrong result";
}

}  // namespace
