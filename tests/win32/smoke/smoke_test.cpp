// Checks the program file that ships: the resources windres linked into it,
// and that it starts, shows its main window and ends with code 0 when asked
// to quit the way a second instance or the uninstaller asks it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/winproc.h"

namespace {

// The build passes a host path.
std::wstring exePath() { return vorlek::test::winPath(VORLEK_EXE); }

// Opens the shipped file only as data and as an image resource, so its resources can be read
// without running its code; h stays null if the file can't be opened, and the destructor frees it
// only when it was loaded.
struct module {
    HMODULE h =
        LoadLibraryExW(exePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ~module() {
        if (h) FreeLibrary(h);
    }
};

// Copies one resource's bytes into a string while the module is still loaded; a missing resource
// gives an empty string, which each caller asserts against.
std::string resourceBytes(HMODULE m, LPCWSTR type, int id) {
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), type);
    if (!r) return {};
    HGLOBAL g = LoadResource(m, r);
    auto* p = static_cast<const char*>(LockResource(g));
    return std::string(p, SizeofResource(m, r));
}

TEST(Resources, ManifestDeclaresIdentityControlsLevelAndDpi) {
    module m;
    ASSERT_NE(m.h, nullptr) << "cannot open " << VORLEK_EXE;
    // Type 24 is the standard manifest resource type; each wanted fragment must appear exactly as
    // written, but its place in the XML is free.
    std::string man = resourceBytes(m.h, MAKEINTRESOURCEW(24), 1);
    ASSERT_FALSE(man.empty()) << "no manifest resource 1";
    for (const char* want : {
             R"(name="Maison.Vorlek" version="1.0.0.0" processorArchitecture="amd64")",
             "<description>Vorlek, le chat de la maison</description>",
             R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
             R"(level="asInvoker")",
             ">PerMonitorV2</dpiAwareness>",
             ">true/pm</dpiAware>",
         }) {
        EXPECT_NE(man.find(want), std::string::npos) << want;
    }
}

TEST(Resources, VersionBlock) {
    std::wstring path = exePath();
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    // The root query gives the fixed block, where each DWORD holds two 16-bit parts, so 0x00010000
    // followed by 0 reads as 1.0.0.0.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    struct {
        const wchar_t* key;
        const wchar_t* want;
    } cases[] = {
        {L"ProductName", L"Vorlek"},          {L"FileDescription", L"Vorlek - le chat de la maison"},
        {L"OriginalFilename", L"Vorlek.exe"}, {L"FileVersion", L"1.0.0.0"},
        {L"ProductVersion", L"1.0.0.0"},
    };
    for (auto& c : cases) {
        std::wstring q = std::wstring(L"\\StringFileInfo\\040C04B0\\") + c.key;
        wchar_t* value = nullptr;
        ASSERT_TRUE(VerQueryValueW(block.data(), q.c_str(), reinterpret_cast<void**>(&value), &len))
            << "missing " << std::string(c.key, c.key + wcslen(c.key));
        EXPECT_EQ(std::wstring(value), c.want);
    }
}

#pragma pack(push, 2)
// One entry of an icon group resource as stored, 14 bytes with 2-byte packing; a width of 0 stands
// for 256, and id names the separate icon resource that holds the image.
struct groupEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(Resources, ThreeIconGroupsOfEightPngImages) {
    module m;
    ASSERT_NE(m.h, nullptr);
    const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
    for (int id = 1; id <= 3; id++) {
        std::string grp = resourceBytes(m.h, MAKEINTRESOURCEW(14), id);  // RT_GROUP_ICON
        ASSERT_GE(grp.size(), 6u) << "icon group " << id;
        // The group header is three WORDs with the entry count third, at offset 4; entries start
        // at offset 6, and the size check rules out missing or extra bytes before any entry is
        // read.
        WORD count = *reinterpret_cast<const WORD*>(grp.data() + 4);
        ASSERT_EQ(count, 8) << "icon group " << id;
        ASSERT_EQ(grp.size(), 6 + count * sizeof(groupEntry));
        auto* e = reinterpret_cast<const groupEntry*>(grp.data() + 6);
        for (int i = 0; i < count; i++) {
            // Entries must come in the ascending order of sizes, and each image must begin with
            // the PNG signature rather than a bitmap header.
            int w = e[i].width ? e[i].width : 256;
            EXPECT_EQ(w, sizes[i]) << "icon group " << id;
            EXPECT_EQ(e[i].bits, 32);
            std::string img = resourceBytes(m.h, MAKEINTRESOURCEW(3), e[i].id);  // RT_ICON
            EXPECT_EQ(img.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8))
                << "icon group " << id << " image " << w;
        }
        // Checks that Windows itself can pick and load a 16×16 image from the group.
        EXPECT_NE(LoadImageW(m.h, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0), nullptr);
    }
}

struct findArgs {
    DWORD pid;
    HWND found;
};

// EnumWindows callback that matches a top-level window of the started process with class
// VorlekMain; returning FALSE stops the enumeration once it is found.
BOOL CALLBACK findMain(HWND h, LPARAM lp) {
    auto* a = reinterpret_cast<findArgs*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[64];
    if (pid == a->pid && GetClassNameW(h, cls, 64) && std::wstring(cls) == L"VorlekMain") {
        a->found = h;
        return FALSE;
    }
    return TRUE;
}

TEST(Program, ShowsMainWindowAndQuitsWithCodeZero) {
    vorlek::test::proc p(exePath(), L"--no-install");
    ASSERT_TRUE(p.ok) << GetLastError();

    // Generous: the first start in a fresh Wine prefix on a loaded machine is slow.
    findArgs a{p.pi.dwProcessId, nullptr};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls every 100 ms until the window appears, 120 seconds pass or the process ends, so a
    // crash at start fails at once.
    while (!a.found && std::chrono::steady_clock::now() < deadline && p.running()) {
        EnumWindows(findMain, reinterpret_cast<LPARAM>(&a));
        if (!a.found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(a.found, nullptr) << "no VorlekMain window";
    if (a.found) {
        // Found as soon as it exists; shown once its children are made.
        auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!IsWindowVisible(a.found) && std::chrono::steady_clock::now() < shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(IsWindowVisible(a.found));
        // Posted rather than sent, so the test never blocks on the program's message loop; only
        // the exit code shows whether the request worked.
        PostMessageW(a.found, 32772, 0, 0);
    }

    long code = p.waitExit(120000);
    // A result of -1 is taken to mean the process did not end within 120 seconds, reported apart
    // from a nonzero exit code.
    EXPECT_NE(code, -1) << "Vorlek.exe did not end";
    EXPECT_EQ(code, 0);
}

}  // namespace
