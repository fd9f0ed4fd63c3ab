#include "platform/ChildProcess.h"

#include "tests/support/TempDir.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The child gets the descriptors it was given as 3 and 4, whatever numbers they had here: it
// copies what arrives on 3 to 4.
TEST(ChildProcessTest, HandsTheGivenDescriptorsOverAsThreeAndFour) {
    int In[2];
    int Out[2];
    ASSERT_EQ(::pipe2(In, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(Out, O_CLOEXEC), 0);
    TChildProcess Child;
    ASSERT_TRUE(Child.Start("/bin/sh", {"-c", "head -c 5 <&3 >&4"}, {In[0], Out[1]}));
    ::close(In[0]);
    ::close(Out[1]);
    ASSERT_EQ(::write(In[1], "hello", 5), 5);
    ::close(In[1]);
    std::string Got;
    char Block[256];
    for (ssize_t N; (N = ::read(Out[0], Block, sizeof Block)) > 0;) {
        Got.append(Block, static_cast<size_t>(N));
    }
    ::close(Out[0]);
    EXPECT_TRUE(Child.WaitExit(10s));
    EXPECT_EQ(Got, "hello");
}

// Kill ends the child and everything it started in its group, and reaps the child.
TEST(ChildProcessTest, KillEndsTheWholeGroup) {
    TChildProcess Child;
    ASSERT_TRUE(Child.Start("/bin/sh", {"-c", "sleep 60 & sleep 60 & wait"}, {}));
    const pid_t Group = Child.Pid();
    EXPECT_EQ(::getpgid(Group), Group);
    EXPECT_FALSE(Child.WaitExit(100ms));
    EXPECT_TRUE(GroupAlive(Group));
    Child.Kill(5s);
    EXPECT_FALSE(Child.Running());
    EXPECT_FALSE(GroupAlive(Group));
}

TEST(ChildProcessTest, StartFailsWithTheReasonForAProgramThatCannotRun) {
    TTempDir Dir;
    std::string Error;
    TChildProcess Child;
    EXPECT_FALSE(Child.Start(Dir.File("missing"), {}, {}, &Error));
    EXPECT_EQ(Error, std::strerror(ENOENT));
    EXPECT_FALSE(Child.Running());
}

TEST(ChildProcessTest, FindsTheFirstNameOnTheSearchPath) {
    TTempDir Dir;
    for (const char* Folder : {"a", "b"}) {
        std::filesystem::create_directories(Dir.File(Folder));
    }
    const auto Make = [&](const std::string& Name, std::filesystem::perms Mode) {
        std::ofstream(Dir.File(Name)) << "#!/bin/sh\n";
        std::filesystem::permissions(Dir.File(Name), Mode);
    };
    Make("a/plain", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Make("b/plain", std::filesystem::perms::owner_all);
    Make("a/second", std::filesystem::perms::owner_all);
    Make("b/first", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(Dir.File("a/folder"));
    const std::string Path = Dir.File("a") + ":" + Dir.File("b");
    const struct {
        std::vector<std::string> Names;
        std::string Found;
    } Cases[] = {
        // A file that may not be run is passed over, as is a folder of that name.
        {{"plain"}, Dir.File("b/plain")},
        {{"folder"}, ""},
        // The names are tried in their order, each along the whole path.
        {{"first", "second"}, Dir.File("b/first")},
        {{"none", "second"}, Dir.File("a/second")},
        {{"none"}, ""},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(FindOnPath(Case.Names, Path), Case.Found) << Case.Names.front();
    }
}

} // namespace
