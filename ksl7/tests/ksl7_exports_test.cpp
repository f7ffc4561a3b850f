// Either build of libksl7.so must be a drop-in for the other: both export every operation of
// ksl7.h, and the stand-in nothing else.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

// Each name is looked up with dlsym in each build; an operation added to ksl7.h needs its name
// here to be checked.
const char* const kOperations[] = {
    "ksl7Init",          "ksl7GetDllVersion", "ksl7SetDebugMode",
    "ksl7ReadData",      "ksl7GetPacket",     "ksl7GetDeviceId",
    "ksl7GetSwVersion",  "ksl7GetProtocol",   "ksl7GetSystemStatus",
    "ksl7GetASCIIMode",  "ksl7GetRTCMode",    "ksl7GetCodeType",
    "ksl7TimeStamp2Str", "ksl7ClearData",     "ksl7GetTime",
    "ksl7SetTime",       "ksl7StartPolling",  "ksl7StopPolling",
    "ksl7GetCTS",        "ksl7EndExchange",   "ksl7Rearm",
};

class Ksl7Exports : public ::testing::TestWithParam<const char*> {};

TEST_P(Ksl7Exports, EveryOperationIsThere) {
    // RTLD_NOW binds every symbol at load time, so a build with an unresolved reference fails
    // here, and dlerror says why.
    void* lib = dlopen(GetParam(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : kOperations) EXPECT_NE(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

// The two paths are macros supplied by the build; each one becomes its own instance of the test.
INSTANTIATE_TEST_SUITE_P(Builds, Ksl7Exports,
                         ::testing::Values(KSL7_STANDIN_PATH, KSL7_DOUBLE_PATH));

TEST(Ksl7ExportsStandIn, KeepsTheKitsHelpersInside) {
    void* lib = dlopen(KSL7_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(dlsym(lib, "_Z14com_SystemPathi"), nullptr);  // com_SystemPath
    dlclose(lib);
}

}  // namespace
