// A window program started from a console prints its help there: streams_ToParentConsole, tried
// with a window program started as Windows starts one from cmd (no standard handles), and with
// its output redirected, which must stay redirected. Wine's console keeps a screen to read back
// only with a display: scripts/windows-test.sh runs this on its virtual display, not ctest.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::wstring childPath() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"parent_console_child.exe";
}

// Runs the child with MARKER, its output and error on OUT (nullptr: none, as cmd gives a window
// program); returns its exit code.
DWORD runChild(const std::string& marker, HANDLE out) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::wstring line = L"\"" + childPath() + L"\" " + std::wstring(marker.begin(), marker.end());
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, out != nullptr, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
        return 255;
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 255;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// Every line of this program's console, as it shows them.
std::string consoleText() {
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) return "(no console)";
    CONSOLE_SCREEN_BUFFER_INFO info;
    std::string text;
    if (GetConsoleScreenBufferInfo(screen, &info)) {
        std::string row(static_cast<std::size_t>(info.dwSize.X), ' ');
        for (SHORT y = 0; y < info.dwSize.Y; ++y) {
            DWORD read = 0;
            ReadConsoleOutputCharacterA(screen, row.data(), info.dwSize.X, COORD{0, y}, &read);
            text += row.substr(0, read) + "\n";
        }
    }
    CloseHandle(screen);
    return text;
}

class ParentConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        // A console of the test's own, with a screen to read back: Wine gives a program started
        // from a shell without a terminal a console without one.
        const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ, FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (screen != INVALID_HANDLE_VALUE) {
            CloseHandle(screen);
            return;
        }
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << "no console: " << GetLastError();
    }
};

TEST_F(ParentConsole, WindowProgramWithoutStreamsPrintsOnIt) {
    ASSERT_EQ(runChild("help-text-7a1", nullptr), 0u);
    const std::string text = consoleText();
    EXPECT_NE(text.find("help-text-7a1 on output"), std::string::npos) << text;
    EXPECT_NE(text.find("help-text-7a1 on error"), std::string::npos) << text;
}

TEST_F(ParentConsole, RedirectedOutputStaysRedirected) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const DWORD code = runChild("piped-text-4c2", writeEnd);
    CloseHandle(writeEnd);
    std::string piped;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        piped.append(buffer, got);
    CloseHandle(readEnd);
    EXPECT_EQ(code, 0u);
    EXPECT_NE(piped.find("piped-text-4c2 on output"), std::string::npos) << piped;
    EXPECT_NE(piped.find("piped-text-4c2 on error"), std::string::npos) << piped;
    EXPECT_EQ(consoleText().find("piped-text-4c2"), std::string::npos);
}

}  // namespace
