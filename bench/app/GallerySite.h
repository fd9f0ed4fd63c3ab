#pragma once

#include "tests/support/NginxFixture.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

// The page of the run benchmarks: "g/index.html" showing Pictures pictures "g/p1.jpg", … of
// 60 KB of random bytes each (the same for the same Seed), served by a real nginx, over HTTPS
// too when Tls is given. It lives as long as the object.
struct TGallerySite {
    TGallerySite(int Pictures, unsigned Seed, const std::optional<TNginxTls>& Tls = std::nullopt) {
        std::filesystem::create_directories(Dir.Path() / "g");
        std::mt19937 Random(Seed);
        std::string Page = "<html><body>\n";
        for (int I = 1; I <= Pictures; ++I) {
            std::string Bytes(60000, '\0');
            for (char& C : Bytes) {
                C = static_cast<char>(Random());
            }
            const std::string Name = "p" + std::to_string(I) + ".jpg";
            std::ofstream(Dir.Path() / "g" / Name, std::ios::binary) << Bytes;
            Page += "<img src=\"" + Name + "\">\n";
        }
        std::ofstream(Dir.Path() / "g/index.html", std::ios::binary) << Page << "</body></html>\n";
        // The server's own count of accepted connections, for clients no relay stands before.
        Nginx = std::make_unique<TNginxFixture>(Dir.Path().string(),
                                                "location = /status { stub_status; }", Tls);
    }

    TTempDir Dir;
    std::unique_ptr<TNginxFixture> Nginx;
};
