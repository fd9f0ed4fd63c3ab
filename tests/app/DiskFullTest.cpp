// A run whose disk fails under it: the error box, every file already written left whole, no
// half-written picture, and a next run that works once the disk does.

#include "controls/KCheck.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/FileSizeLimit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using TServer = TLoopbackServer;

constexpr std::string_view SecondRunName = "Y2024/M03/D07/xt120001";

std::set<std::string> FilesIn(const std::string& Folder) {
    std::set<std::string> Names;
    std::error_code Ignored;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Ignored)) {
        Names.insert(Entry.path().filename().string());
    }
    return Names;
}

std::string ReadWhole(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

class DiskFullTest : public GrabRunTest {
protected:
    void SetUp() override {
        GrabRunTest::SetUp();
        for (int I = 0; I < 6; ++I) {
            const std::string Name = std::string(1, static_cast<char>('a' + I)) + ".jpg";
            FPictures.push_back(RandomBytes(150000, static_cast<unsigned>(I + 40)));
            FPage += "<img src=\"" + Name + "\">";
            Routes.Add("/" + Name, HttpOk("image/jpeg", FPictures.back()));
        }
        Routes.Add("/page", HttpOk("text/html", FPage));
        Window->ckbMin->SetChecked(false);
    }

    // Points the settings file at another save root.
    void SaveUnder(const std::string& Root) {
        SaveRoot = Root;
        std::ofstream(Dir.File("app") + "/tarvo.ini", std::ios::binary)
            << "save=" << SaveRoot << "\r\n";
    }

    // The names the fixed clock gives the pictures of one run, in order.
    static std::string NameOf(int Index) {
        return Index == 0 ? "P120000.jpg" : "P120000_" + std::to_string(Index + 1) + ".jpg";
    }

    // What a run that failed on picture Failed (0-based) must have left: the error box naming
    // that picture, the files written before it whole, no trace of the failed one, and the
    // window ready for the next run.
    void ExpectFailedAt(int Failed, const std::string& ImageFolder, const std::string& FailedName,
                        const std::string& Reason) {
        ASSERT_EQ(Errors.size(), 1u);
        const std::string Error = Errors[0].toStdString();
        EXPECT_NE(Error.find("img/" + FailedName + "\""), std::string::npos) << Error;
        EXPECT_NE(Error.find(Reason), std::string::npos) << Error;
        EXPECT_TRUE(Opened.empty());
        EXPECT_EQ(Window->btnTarvo->text(), QStringLiteral("Tarvo"));
        EXPECT_TRUE(Window->btnTarvo->isEnabled());
        EXPECT_FALSE(Window->RunActive());

        EXPECT_EQ(RunFile("code.bin"), FPage);
        std::string Urls;
        for (char Name = 'a'; Name < 'a' + 6; ++Name) {
            Urls += Url(std::string("/") + Name + ".jpg") + "\r\n";
        }
        EXPECT_EQ(RunFile("url.txt"), Urls);
        EXPECT_EQ(RunFile("log.txt"), "url: " + Url("/page") + "\r\n");
        EXPECT_FALSE(RunFileExists("index.htm"));
        std::set<std::string> Expected;
        for (int I = 0; I < Failed; ++I) {
            Expected.insert(NameOf(I));
            EXPECT_TRUE(SameBytes(ReadWhole(ImageFolder + "/" + NameOf(I)), FPictures[I]))
                << NameOf(I);
        }
        EXPECT_EQ(FilesIn(ImageFolder), Expected);
    }

    // A run at the next second, into a run folder of its own: every picture lands.
    void ExpectNextRunWorks() {
        Window->SetClockHook([] {
            std::tm Time = FixedTime();
            Time.tm_sec = 1;
            return Time;
        });
        Run(Url("/page"));
        const std::string Folder = SaveRoot + std::string(SecondRunName);
        EXPECT_EQ(Errors.size(), 1u);
        EXPECT_EQ(Opened, std::vector<std::string>{Folder});
        for (int I = 0; I < 6; ++I) {
            const std::string Name =
                I == 0 ? "P120001.jpg" : "P120001_" + std::to_string(I + 1) + ".jpg";
            EXPECT_TRUE(SameBytes(ReadWhole(Folder + "/img/" + Name), FPictures[I])) << Name;
        }
        EXPECT_TRUE(std::filesystem::exists(Folder + "/index.htm"));
    }

    // A page without pictures whose answer carries a long header line, so that the run log
    // written at the end of the run is several pages long while every other file is small.
    std::string ServeBarePage() {
        Routes.Add("/bare", HttpHead("200 OK",
                                     "Content-Type: text/html\r\nX-Pad: " + std::string(9000, 'p') +
                                         "\r\nContent-Length: 0\r\n"));
        return Url("/bare");
    }

    // The end of a run whose last write, the second "log.txt", failed: the run ended as usual
    // and the first "log.txt" is there, whole, with nothing beside it.
    void ExpectFirstLogKept(const std::string& Address) {
        EXPECT_TRUE(Errors.empty());
        EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
        EXPECT_EQ(RunFile("log.txt"), "url: " + Address + "\r\n");
        EXPECT_EQ(RunFile("index.htm"), Gallery({}));
        EXPECT_EQ(FilesIn(RunFolder()),
                  (std::set<std::string>{"code.bin", "index.htm", "log.txt", "url.txt"}));
    }

    std::vector<std::string> FPictures;
    std::string FPage;
};

// A tmpfs of a few hundred KiB, mounted for one test and unmounted when it ends, whatever it
// ends with. Mounting needs root or CAP_SYS_ADMIN; without them Why() says so and the test
// skips.
class TSmallDisk {
public:
    TSmallDisk(std::string Path, const std::string& Size) : FPath(std::move(Path)) {
        std::filesystem::create_directories(FPath);
        FMounted = ::mount("tmpfs", FPath.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           ("size=" + Size + ",mode=0700").c_str()) == 0;
        if (!FMounted) {
            FWhy = "cannot mount a small tmpfs here (" + std::string(std::strerror(errno)) +
                   "); mounting needs root or CAP_SYS_ADMIN";
        }
    }
    ~TSmallDisk() {
        if (FMounted) {
            ::umount2(FPath.c_str(), MNT_DETACH);
        }
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool Mounted() const { return FMounted; }
    const std::string& Why() const { return FWhy; }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    bool FMounted{false};
    std::string FWhy;
};

TEST_F(DiskFullTest, AFullDiskEndsTheRunAndKeepsWhatWasWritten) {
    // Room for the small run files and three of the six pictures, not for the fourth.
    const TSmallDisk Small(Dir.File("disk"), "520k");
    if (!Small.Mounted()) {
        GTEST_SKIP() << Small.Why();
    }
    const std::string& Disk = Small.Path();
    SaveUnder(Disk + "/save/");
    Run(Url("/page"));
    ExpectFailedAt(3, RunFolder() + "/img", NameOf(3), std::strerror(ENOSPC));

    // The user makes room; the next run fills a folder of its own.
    ASSERT_EQ(::mount("tmpfs", Disk.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                      "size=16m,mode=0700"),
              0)
        << std::strerror(errno);
    ExpectNextRunWorks();
    for (int I = 0; I < 3; ++I) {
        EXPECT_TRUE(SameBytes(RunFile("img/" + NameOf(I)), FPictures[I])) << NameOf(I);
    }
}

// Four pictures at once: the failed write ends the run once the others under way have stopped,
// and the error is told once, after everything else.
TEST_F(DiskFullTest, AFullDiskWhileSeveralPicturesComeEndsTheRunOnce) {
    const TSmallDisk Small(Dir.File("disk"), "520k");
    if (!Small.Mounted()) {
        GTEST_SKIP() << Small.Why();
    }
    SaveUnder(Small.Path() + "/save/");
    std::ofstream(Dir.File("app") + "/tarvo.ini", std::ios::binary)
        << "save=" << SaveRoot << "\r\nparallel=4\r\npause=0\r\n";
    Run(Url("/page"));

    ASSERT_EQ(Errors.size(), 1u);
    const std::string Error = Errors[0].toStdString();
    EXPECT_NE(Error.find("img/" + NameOf(3) + "\""), std::string::npos) << Error;
    EXPECT_NE(Memo().back().find(NameOf(3)), std::string::npos) << Memo().back();
    EXPECT_TRUE(Opened.empty());
    EXPECT_FALSE(Window->RunActive());
    EXPECT_TRUE(Window->btnTarvo->isEnabled());
    EXPECT_FALSE(RunFileExists("index.htm"));
    const std::set<std::string> Files = FilesIn(RunFolder() + "/img");
    EXPECT_EQ(Files, (std::set<std::string>{NameOf(0), NameOf(1), NameOf(2)}));
    for (const std::string& Name : Files) {
        const std::string Bytes = ReadWhole(RunFolder() + "/img/" + Name);
        EXPECT_NE(std::find(FPictures.begin(), FPictures.end(), Bytes), FPictures.end()) << Name;
    }
}

TEST_F(DiskFullTest, AFullDiskAtTheLastLogWriteKeepsTheFirstLog) {
    const TSmallDisk Small(Dir.File("disk"), "256k");
    if (!Small.Mounted()) {
        GTEST_SKIP() << Small.Why();
    }
    const std::string& Disk = Small.Path();
    SaveUnder(Disk + "/save/");
    const std::string Address = ServeBarePage();
    // Once the first "log.txt" is written, the disk fills up but for one page: room for the
    // small files still to come, not for the long run log.
    Routes.OnRequest("/bare", [&](int) {
        const int Filler = ::open((Disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string Page(4096, 'f');
        off_t Written = 0;
        while (::write(Filler, Page.data(), Page.size()) == static_cast<ssize_t>(Page.size())) {
            Written += static_cast<off_t>(Page.size());
        }
        [[maybe_unused]] const int Freed = ::ftruncate(Filler, Written - 4096);
        ::close(Filler);
    });
    Run(Address);
    ExpectFirstLogKept(Address);
}

TEST_F(DiskFullTest, AnImageFolderThatTurnsIntoAFileEndsTheRun) {
    // While the third picture is on its way, the image folder goes and a file takes its name.
    const std::string Images = RunFolder() + "/img";
    const std::string Moved = RunFolder() + "/img.moved";
    Routes.OnRequest("/c.jpg", [&](int Hit) {
        if (Hit == 0) {
            std::filesystem::rename(Images, Moved);
            std::ofstream(Images, std::ios::binary) << "not a folder";
        }
    });
    Run(Url("/page"));
    // With no folder to look into, the first name of the second is free again.
    ExpectFailedAt(2, Moved, NameOf(0), std::strerror(ENOTDIR));
    EXPECT_EQ(ReadWhole(Images), "not a folder");

    ExpectNextRunWorks();
}

// Any user can set a file size limit; past it, a write fails as on a full disk.
TEST_F(DiskFullTest, AFileSizeLimitEndsTheRunWithoutAHalfPicture) {
    TFileSizeLimit Limit(100000);
    ASSERT_TRUE(Limit.Set());
    Run(Url("/page"));
    Limit.Lift();

    ExpectFailedAt(0, RunFolder() + "/img", NameOf(0), std::strerror(EFBIG));
    ExpectNextRunWorks();
}

TEST_F(DiskFullTest, AFileSizeLimitAtTheLastLogWriteKeepsTheFirstLog) {
    const std::string Address = ServeBarePage();
    TFileSizeLimit Limit(4096);
    ASSERT_TRUE(Limit.Set());
    Run(Address);
    Limit.Lift();
    ExpectFirstLogKept(Address);
}

} // namespace
