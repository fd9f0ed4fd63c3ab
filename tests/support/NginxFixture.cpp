/*
 * Runs a real nginx on loopback ports for the length of a test. The constructor calls Start, which
 * picks ports, writes a configuration into FDir, spawns the program and polls until it accepts
 * connections. Failures are not thrown but left as text in FError, which the constructor also
 * reads to decide on another attempt. FPid is set only for a server that came up, and Stop relies
 * on that to know whether there is a process to end.
 */
#include "tests/support/NginxFixture.h"

#include "tests/support/LoopbackAddress.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A full path is needed because posix_spawn, unlike posix_spawnp, does not search PATH.
constexpr const char* NginxProgram = "/usr/sbin/nginx";

// A port that was free a moment ago; nginx may still lose it to another process, which Start
// answers by trying again.
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd != -1 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        // Stays 0 when any of the calls above failed.
        port = ntohs(address.sin_port);
    }
    if (fd != -1) {
        ::close(fd);
    }
    return port;
}

bool Accepts(uint16_t Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(Port);
    const bool connected =
        fd != -1 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd != -1) {
        ::close(fd);
    }
    return connected;
}

// A file that can't be opened reads as empty text, so logs can be asked for before nginx has
// created them.
std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Quotes let a path with blanks stand as one nginx argument. Nothing is escaped, so Text must not
// contain a double quote itself.
std::string Quoted(const std::string& Text) {
    return "\"" + Text + "\"";
}

} // namespace

TNginxFixture::TNginxFixture(const std::string& Root, const std::string& ServerConfig,
                             const std::optional<TNginxTls>& Tls) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (Start(Root, ServerConfig, Tls)) {
            return;
        }
        // Only a lost port is worth another attempt.
        if (FError.find("Address already in use") == std::string::npos) {
            return;
        }
    }
}

// Runs before the members are destroyed, so nginx has ended by the time FDir goes.
TNginxFixture::~TNginxFixture() {
    Stop();
}

std::string TNginxFixture::ErrorLog() const {
    return ReadFile(FDir.File("error.log"));
}

std::string TNginxFixture::AccessLog() const {
    return ReadFile(FDir.File("access.log"));
}

bool TNginxFixture::Start(const std::string& Root, const std::string& ServerConfig,
                          const std::optional<TNginxTls>& Tls) {
    FPort = FreePort();
    // Zero stands for "no TLS port" and makes the start-up check below skip it.
    FTlsPort = 0;
    if (Tls) {
        // Two ports free at once are two different ports.
        do {
            // FreePort closes its socket before returning, so a second call may yield the same
            // number.
            FTlsPort = FreePort();
        } while (FTlsPort == FPort);
    }
    std::string config = ServerConfig;
    // "@PORT@" does not occur inside "@TLS_PORT@", where an underscore precedes PORT, so the order
    // of the two replacements doesn't matter.
    for (const auto& [name, port] :
         {std::pair{"@PORT@", FPort}, std::pair{"@TLS_PORT@", FTlsPort}}) {
        for (size_t at = config.find(name); at != std::string::npos; at = config.find(name, at)) {
            config.replace(at, std::string_view(name).size(), std::to_string(port));
        }
    }
    const std::string dir = FDir.Path().string();
    std::ostringstream conf;
    // Without daemon and master process, the spawned pid is the server itself, so waitpid and kill
    // act on the right process.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << Quoted(FDir.File("nginx.pid")) << ";\n"
         << "lock_file " << Quoted(FDir.File("nginx.lock")) << ";\n"
         << "error_log " << Quoted(FDir.File("error.log")) << " info;\n";
    if (::geteuid() == 0) {
        // Without it nginx, started by root, would hand the temporary folders to "nobody".
        conf << "user root;\n";
    }
    conf << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  access_log " << Quoted(FDir.File("access.log")) << ";\n";
    // The built-in temporary folders may not be writable for an ordinary user, so each is moved
    // into FDir.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << temp << "_temp_path " << Quoted(FDir.File(temp)) << ";\n";
    }
    conf << "  default_type application/octet-stream;\n"
         << "  types { text/html html htm; text/plain txt; image/jpeg jpg jpeg; image/png png;\n"
         << "          image/gif gif; image/bmp bmp; image/webp webp; }\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << FPort << ";\n";
    if (Tls) {
        conf << "    listen 127.0.0.1:" << FTlsPort << " ssl;\n"
             << "    ssl_certificate " << Quoted(Tls->Certificate) << ";\n"
             << "    ssl_certificate_key " << Quoted(Tls->Key)
             << ";\n"
             // This nginx offers TLS 1.3 only when asked to; with it the server sends session
             // tickets after the handshake, as most servers on the web do.
             << "    ssl_protocols TLSv1.2 TLSv1.3;\n";
    }
    // ServerConfig lands inside the server block and can therefore hold location blocks.
    conf << "    root " << Quoted(Root) << ";\n"
         << "    " << config << "\n"
         << "  }\n"
         << "}\n";
    const std::string confPath = FDir.File("nginx.conf");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // nginx reads it.
    std::ofstream(confPath, std::ios::binary | std::ios::trunc) << conf.str();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string output = FDir.File("output.log");
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // Actions run in the order added: output must already be open as 1 before 2 is made a copy of
    // it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string prefix = dir + "/";
    const std::string errorLog = FDir.File("error.log");
    // The -e option sends messages from before the configuration is read to the same error log.
    std::vector<std::string> args = {"nginx", "-p", prefix, "-c", confPath, "-e", errorLog};
    std::vector<char*> argv;
    for (auto& arg : args) {
        // These pointers lead into the strings of args, which must stay unchanged until the spawn.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno.
    const int spawned = ::posix_spawn(&pid, NginxProgram, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        FError = std::string("cannot start ") + NginxProgram + ": errno " + std::to_string(spawned);
        return false;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        int status = 0;
        // Looked at before probing the port: if nginx lost its port, the process that took it
        // might answer the probe.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // The log text is included because the constructor searches it for the sign of a lost
            // port.
            FError = "nginx ended at start-up:\n" + ReadFile(output) + ErrorLog();
            return false;
        }
        if (Accepts(FPort) && (FTlsPort == 0 || Accepts(FTlsPort))) {
            FPid = pid;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been killed and reaped by now, so its output is final.
    FError = "nginx did not accept connections in time:\n" + ReadFile(output) + ErrorLog();
    return false;
}

// Asks with SIGTERM first and kills only after three seconds. A second call does nothing, as FPid
// is -1 by then.
void TNginxFixture::Stop() {
    if (FPid <= 0) {
        return;
    }
    ::kill(FPid, SIGTERM);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < deadline) {
        if (::waitpid(FPid, nullptr, WNOHANG) == FPid) {
            // Once reaped, the number may be given to another process, so it must not be signalled
            // again.
            FPid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
}
