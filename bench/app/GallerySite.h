#pragma once

#include "app/UWindowControls.h"
#include "app/Unit1.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TempDir.h"

#include <QLineEdit>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The page of the run benchmarks: "FOLDER/index.html" showing Pictures pictures
// "FOLDER/p1SUFFIX.jpg", … of 60 KB of random bytes each (the same for the same Seed), served by
// a real nginx, over HTTPS too when Tls is given. It lives as long as the object.
struct TGallerySite {
    TGallerySite(int Pictures, unsigned Seed, const std::optional<TNginxTls>& Tls = std::nullopt,
                 const std::string& Folder = "g", const std::string& Suffix = "") {
        std::filesystem::create_directories(Dir.Path() / Folder);
        std::mt19937 Random(Seed);
        std::string Page = "<html><body>\n";
        for (int I = 1; I <= Pictures; ++I) {
            std::string Bytes(60000, '\0');
            for (char& C : Bytes) {
                C = static_cast<char>(Random());
            }
            const std::string Name = "p" + std::to_string(I) + Suffix + ".jpg";
            std::ofstream(Dir.Path() / Folder / Name, std::ios::binary) << Bytes;
            Page += "<img src=\"" + Name + "\">\n";
        }
        std::ofstream(Dir.Path() / Folder / "index.html", std::ios::binary)
            << Page << "</body></html>\n";
        // The server's own count of accepted connections, for clients no relay stands before.
        Nginx = std::make_unique<TNginxFixture>(Dir.Path().string(),
                                                "location = /status { stub_status; }", Tls);
    }

    TTempDir Dir;
    std::unique_ptr<TNginxFixture> Nginx;
};

// The files under Folder, in it and below, whose names end in Extension.
inline size_t FilesUnder(const std::filesystem::path& Folder, std::string_view Extension) {
    size_t Count = 0;
    std::error_code Code;
    for (auto It = std::filesystem::recursive_directory_iterator(Folder, Code);
         It != std::filesystem::recursive_directory_iterator(); ++It) {
        if (It->is_regular_file() && It->path().extension() == Extension) {
            ++Count;
        }
    }
    return Count;
}

// Seconds of a whole run of the window on Page with the given settings lines, from the press of
// the button to the end of the run; negative when it did not save Pictures pictures.
inline double TimedWindowRun(const std::string& Page, const std::string& Settings, int Pictures) {
    TTempDir Save;
    std::filesystem::create_directories(Save.Path() / "app");
    std::ofstream(Save.File("app/tarvo.ini"), std::ios::binary)
        << "save=" << Save.File("root") << "/\r\n"
        << Settings;
    std::vector<std::string> Opened;
    std::vector<QString> Errors;
    TfmIndex Window;
    Window.SetSettingsFolders(Save.File("app"), Save.File("config"));
    Window.SetOpenFolderHook([&Opened](const std::string& Folder) {
        Opened.push_back(Folder);
        return true;
    });
    Window.SetErrorBoxHook([&Errors](const QString& Text) { Errors.push_back(Text); });
    Window.Edit1->setText(QString::fromStdString(Page));
    // The worker starts on its own; the button is pressed once it waits, as a user's would be.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto Start = std::chrono::steady_clock::now();
    Window.btnTarvo->click();
    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    if (!Errors.empty() || Opened.size() != 1 ||
        FilesUnder(Opened[0] + "/img", ".jpg") != static_cast<size_t>(Pictures)) {
        return -1;
    }
    return Seconds;
}
